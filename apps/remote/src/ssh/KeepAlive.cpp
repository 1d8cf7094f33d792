#include "ssh/KeepAlive.h"

#include <algorithm>

// The keep-alive request is declared with the server functions, but it is the same global
// request for either side.
#include <libssh/server.h>

namespace remote::ssh {

void KeepAlive::start(ssh_session session, Clock::time_point now) {
    m_received = ssh_counter_struct{};
    ssh_set_counters(session, nullptr, &m_received);
    m_seen = 0;
    m_missed = 0;
    m_next = now + m_policy.keepalive_interval;
}

int KeepAlive::wait_ms(Clock::time_point now) const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_next - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, m_policy.keepalive_interval.count()));
}

bool KeepAlive::tick(ssh_session session, Clock::time_point now) {
    if (now < m_next) {
        return true;
    }
    m_missed = m_received.in_packets == m_seen ? m_missed + 1 : 0;
    m_seen = m_received.in_packets;
    if (m_missed >= m_policy.keepalive_misses) {
        return false;
    }
    // libssh keeps one global request at a time: the first call either sends a request or
    // collects the answer to the last one, in which case the second sends the next. While an
    // answer is still awaited, neither sends anything.
    ssh_send_keepalive(session);
    ssh_send_keepalive(session);
    m_next = now + m_policy.keepalive_interval;
    return true;
}

} // namespace remote::ssh
