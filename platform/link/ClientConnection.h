#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/endpoint/Identity.h"
#include "platform/link/Messages.h"
#include "platform/link/StopSignal.h"
#include "support/Result.h"

namespace pemu_link {

class SecureChannel;

/// Why `ClientConnection::connect` did not produce a session.
struct ConnectFailure {
    enum class Kind : std::uint8_t {
        Unreachable,   ///< no TCP connection (address unknown, refused, timed out)
        WrongIdentity, ///< the peer could not prove the expected endpoint id
        Protocol,      ///< the peer broke off or spoke something else during the handshake
        Stopped,       ///< the stop signal was requested
    };
    Kind kind = Kind::Protocol;
    std::string text; ///< an English sentence naming the address
};

/// How long a window's session waits, at most, for each step. Tests pass limits longer than
/// their own patience, so that only an interrupted wait can end in time.
struct ClientLimits {
    /// Connecting and the whole handshake must finish within this time.
    static constexpr std::chrono::seconds kHandshake{10};
    /// A send that cannot hand its bytes to the system within this time fails.
    static constexpr std::chrono::seconds kSend{20};

    std::chrono::milliseconds handshake = kHandshake;
    std::chrono::milliseconds send = kSend;
};

/// The window's side of one authenticated, encrypted session with a device host.
///
/// The window pins the endpoint id it expects: `connect` fails with WrongIdentity, before
/// any message is exchanged, when the host cannot sign the handshake with that id's key.
///
/// Threads: `send` on one thread and `receive` on another may run at the same time; `wake`
/// and `stop` from any thread. Destroying the connection closes it; no call may be running.
class ClientConnection {
  public:
    /// Connects to `address` ("HOST:PORT"), proves `identity` and checks that the host proves
    /// `expected`. `stop` (requested from any thread) interrupts the attempt and, later, the
    /// session's waits. `limits` bound the attempt and the session's sends.
    [[nodiscard]] static tl::expected<std::unique_ptr<ClientConnection>, ConnectFailure>
    connect(const pemu_endpoint::Identity& identity, const pemu_endpoint::EndpointId& expected,
            std::string_view address, std::shared_ptr<StopSignal> stop, const ClientLimits& limits = {});

    explicit ClientConnection(std::unique_ptr<SecureChannel> channel,
                              std::chrono::milliseconds send_limit = ClientLimits::kSend);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    /// The host's proven endpoint id (the expected one).
    [[nodiscard]] const pemu_endpoint::EndpointId& peer() const;

    /// Encrypts and sends one message.
    support::Result<void> send(const client::Message& message);

    /// Waits at most `timeout` for the next message from the host. Returns the message,
    /// nothing when the time passed first or `wake` was called (the connection stays
    /// usable), or an error when the session is over (closed, tampered, truncated, oversized,
    /// stopped).
    support::Result<std::optional<host::Message>> receive(std::chrono::milliseconds timeout);

    /// Makes a waiting (or the next) `receive` return nothing at once, so a thread that both
    /// receives and sends queued messages can attend to its queue.
    void wake();

    /// Ends the session: every running and later `send` and `receive` fails promptly.
    void stop();

    /// Keeps `carrier` (what moves this session's bytes when it is not a plain socket, such as
    /// an ICE stream) alive as long as the connection, and ends it after the connection closed.
    void keep_alive(std::shared_ptr<void> carrier) { m_carrier = std::move(carrier); }

  private:
    // Declared first so it is destroyed last, after the channel whose socket it serves.
    std::shared_ptr<void> m_carrier;
    std::unique_ptr<SecureChannel> m_channel;
    std::chrono::milliseconds m_send_limit;
};

} // namespace pemu_link
