#pragma once

// Notices a link that has gone silent: a keep-alive request every interval, and the count of
// packets the server sent since the last one. A server that is there answers every request, so
// intervals without a single packet mean the link is gone.

#include <chrono>
#include <cstdint>

#include <libssh/libssh.h>

#include "ssh/ReconnectPolicy.h"

namespace remote::ssh {

class KeepAlive {
  public:
    using Clock = std::chrono::steady_clock;

    explicit KeepAlive(const ReconnectPolicy& policy) : m_policy(policy) {}
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

    /// Starts watching `session` (just connected): the session counts its packets into this
    /// object, which must outlive it or be started again on the next one. Worker thread.
    void start(ssh_session session, Clock::time_point now);
    /// Milliseconds until the next keep-alive is due (0 when it is).
    [[nodiscard]] int wait_ms(Clock::time_point now) const;
    /// When a keep-alive is due: counts a miss when nothing came since the last one, and sends
    /// the next. False once `keepalive_misses` were missed in a row. Worker thread.
    [[nodiscard]] bool tick(ssh_session session, Clock::time_point now);

  private:
    const ReconnectPolicy& m_policy;
    ssh_counter_struct m_received{};
    std::uint64_t m_seen = 0;
    int m_missed = 0;
    Clock::time_point m_next{};
};

} // namespace remote::ssh
