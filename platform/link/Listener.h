#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/endpoint/Identity.h"
#include "platform/link/HostConnection.h"
#include "platform/link/StopSignal.h"
#include "support/Result.h"
#include "support/UniqueFd.h"

namespace pemu_link {

/// The device host's listening socket. Every accepted window goes through the handshake in
/// which the host proves `identity` and the window proves its own; only then does `accept`
/// hand out a `HostConnection`.
///
/// Threads: `accept` on one thread; `stop` from any thread, interrupting a waiting `accept`
/// (and any handshake in progress).
class Listener {
  public:
    /// Binds and listens on `address`, "HOST:PORT" (IPv4 "127.0.0.1:5000", IPv6
    /// "[::1]:5000", or a host name); port 0 lets the system pick one (see `local_address`).
    /// `identity` is shared with the handshakes of every connection.
    [[nodiscard]] static support::Result<std::unique_ptr<Listener>>
    listen(std::shared_ptr<const pemu_endpoint::Identity> identity, std::string_view address);

    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    /// The address actually bound, "HOST:PORT" with the real port ("[HOST]:PORT" for IPv6).
    [[nodiscard]] const std::string& local_address() const { return m_local_address; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }

    /// Waits for the next window and authenticates it (the handshake has its own time limit).
    /// On failure: when `stopped()` is true the listener is finished; otherwise the error
    /// concerns that one peer only (log it and call `accept` again).
    [[nodiscard]] support::Result<std::unique_ptr<HostConnection>> accept();

    /// Interrupts a waiting `accept` and makes every later one fail at once.
    void stop();
    [[nodiscard]] bool stopped() const;

  private:
    Listener(std::shared_ptr<const pemu_endpoint::Identity> identity, support::UniqueFd socket,
             std::shared_ptr<StopSignal> stop, std::string local_address, std::uint16_t port);

    std::shared_ptr<const pemu_endpoint::Identity> m_identity;
    support::UniqueFd m_socket;
    std::shared_ptr<StopSignal> m_stop;
    std::string m_local_address;
    std::uint16_t m_port = 0;
};

} // namespace pemu_link
