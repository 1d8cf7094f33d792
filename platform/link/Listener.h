#pragma once

#include <chrono>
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
/// Accepting and authenticating are separate steps (`accept_pending`, then `handshake`), so a
/// host can run handshakes on threads of their own and a silent connection never holds up the
/// next one; `accept` does both in turn.
///
/// Threads: `accept_pending` (or `accept`) on one thread; `handshake` on any number of threads
/// at once; `stop` from any thread, interrupting a waiting accept and every handshake in progress.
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

    /// The whole handshake must be done within this time.
    static constexpr std::chrono::seconds kHandshakeTimeLimit{10};
    /// The window's first message must begin within this time: a window that means to connect
    /// sends it at once, and a connection that sends nothing is let go soon.
    static constexpr std::chrono::seconds kFirstMessageTimeLimit{3};

    /// A TCP connection accepted but not yet authenticated.
    class Pending {
      public:
        Pending(support::UniqueFd socket, std::string address, std::string host)
            : m_socket(std::move(socket)), m_address(std::move(address)), m_host(std::move(host)) {}
        /// The peer's address, "HOST:PORT" ("[HOST]:PORT" for IPv6).
        [[nodiscard]] const std::string& address() const { return m_address; }
        /// The peer's address without the port, for counting connections per source.
        [[nodiscard]] const std::string& host() const { return m_host; }

      private:
        friend class Listener;
        support::UniqueFd m_socket;
        std::string m_address;
        std::string m_host;
    };

    /// Waits for the next TCP connection without reading from it. Failure as for `accept`.
    [[nodiscard]] support::Result<Pending> accept_pending();

    /// Authenticates `peer`: its first message must begin within `first_message_limit` and the
    /// handshake end within kHandshakeTimeLimit. Fails for that peer alone, or at once when the
    /// listener is stopped. Any thread; the listener must outlive the call.
    [[nodiscard]] support::Result<std::unique_ptr<HostConnection>>
    handshake(Pending peer, std::chrono::milliseconds first_message_limit = kFirstMessageTimeLimit);

    /// Waits for the next window and authenticates it (`accept_pending`, then `handshake`).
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
