#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/endpoint/EndpointId.h"
#include "platform/link/Messages.h"
#include "support/Result.h"

namespace pemu_link {

class SecureChannel;

/// The device host's side of one authenticated, encrypted session with a window, as returned
/// by `Listener::accept` once the handshake has succeeded.
///
/// What a host must do, in this order:
///  1. Look at `peer()` (the window's proven endpoint id) and send `host::Waiting` at once.
///  2. Ask the host's user for consent, meanwhile calling `receive` (a `client::Close` or a
///     failed receive means the window went away: stop asking and drop the connection).
///  3. Refused: send `host::Disconnected{Refused}` and drop the connection.
///  4. Granted: send `host::Connected{width, height}`, then `host::Frame`s, starting with a key
///     frame (SPS, PPS and an IDR picture in one access unit).
///  5. While streaming, on another thread or between frames, `receive` client messages:
///     apply each `client::Input`; answer `client::KeyFrameRequest` with a key frame soon;
///     on `client::Close` stop streaming and drop the connection.
///  6. When the shared screen changes size: send `host::Connected` with the new size, then a
///     key frame of that size.
///  7. When the host stops (or the user withdraws consent), send `host::Disconnected` with
///     `Shutdown` (or `Refused`) and drop the connection.
/// A failed `send` or `receive` means the session is over (the peer left, the stream was
/// tampered with, a time limit passed, or `stop` was called); drop the connection then.
///
/// Threads: `send` on one thread and `receive` on another may run at the same time; `stop`
/// may be called from any thread and interrupts both. Destroying the connection closes it;
/// no call may be running then.
class HostConnection {
  public:
    /// A send that cannot hand its bytes to the system within this time (the window stopped
    /// reading) fails, so a stalled window cannot hold the host's sender forever.
    static constexpr std::chrono::seconds kSendTimeLimit{20};

    explicit HostConnection(std::unique_ptr<SecureChannel> channel);
    ~HostConnection();
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    /// The window's endpoint id, proven by its signature during the handshake.
    [[nodiscard]] const pemu_endpoint::EndpointId& peer() const;
    /// The window's network address, "HOST:PORT", for logs.
    [[nodiscard]] const std::string& peer_address() const;

    /// Encrypts and sends one message. A Frame larger than kMaxFrameBytes is refused.
    support::Result<void> send(const host::Message& message);
    /// The same with a time limit of the caller's, such as a short one for a last message to a
    /// window that may have stopped reading.
    support::Result<void> send(const host::Message& message, std::chrono::milliseconds limit);

    /// Waits at most `timeout` for the next message from the window. Returns the message,
    /// nothing when the time passed first (the connection stays usable), or an error when
    /// the session is over (closed by the peer, tampered, truncated, oversized, stopped).
    support::Result<std::optional<client::Message>> receive(std::chrono::milliseconds timeout);

    /// Ends the session: every running and later `send` and `receive` fails promptly.
    void stop();

    /// Keeps `carrier` (what moves this session's bytes when it is not a plain socket, such as
    /// an ICE stream) alive as long as the connection, and ends it after the connection closed.
    void keep_alive(std::shared_ptr<void> carrier) { m_carrier = std::move(carrier); }

  private:
    // Declared first so it is destroyed last, after the channel whose socket it serves.
    std::shared_ptr<void> m_carrier;
    std::unique_ptr<SecureChannel> m_channel;
};

} // namespace pemu_link
