#pragma once

#include <memory>

#include "support/Result.h"
#include "support/UniqueFd.h"

namespace pemu_link {

/// A one-way stop request that interrupts every wait of the transport that watches it
/// (connecting, the handshake, reading, writing, accepting). Once requested it stays
/// requested. Any thread may request; requesting is async-signal-safe (one eventfd write).
class StopSignal {
  public:
    [[nodiscard]] static support::Result<std::shared_ptr<StopSignal>> create();

    void request();
    [[nodiscard]] bool requested() const;
    /// Readable once stop was requested; for poll().
    [[nodiscard]] int fd() const { return m_fd.get(); }

    explicit StopSignal(support::UniqueFd fd) : m_fd(std::move(fd)) {}

  private:
    support::UniqueFd m_fd;
};

} // namespace pemu_link
