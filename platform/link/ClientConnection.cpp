/*
 * Builds the window's side of a device session and then forwards each call to its SecureChannel.
 * `connect` opens a TCP socket, runs the window handshake and wraps the resulting channel, all
 * under one deadline. `send` gives each message its own deadline. `receive` decodes records into
 * host messages and ends the session on any it cannot decode.
 */
#include "platform/link/ClientConnection.h"

#include "platform/link/Handshake.h"
#include "platform/link/SecureChannel.h"

namespace pemu_link {

tl::expected<std::unique_ptr<ClientConnection>, ConnectFailure>
ClientConnection::connect(const pemu_endpoint::Identity& identity, const pemu_endpoint::EndpointId& expected,
                          std::string_view address, std::shared_ptr<StopSignal> stop,
                          const ClientLimits& limits) {
    // One deadline covers both the TCP connect and the handshake: with a 10 s limit and a connect
    // that takes 3 s, the handshake has 7 s left.
    const auto deadline = detail::Clock::now() + limits.handshake;
    const std::string where(address);
    auto socket = detail::connect_tcp(address, *stop, deadline);
    if (!socket) {
        // Only a stop is told apart here; every other connect failure is reported as Unreachable
        // with the socket's own text.
        if (socket.error().kind == detail::IoFailure::Stopped) {
            return tl::unexpected(ConnectFailure{ConnectFailure::Kind::Stopped,
                                                 "Connecting to the device at " + where + " was stopped"});
        }
        return tl::unexpected(
            ConnectFailure{ConnectFailure::Kind::Unreachable,
                           "Device at " + where + " is unreachable: " + socket.error().text});
    }
    // Keepalive is set on the raw socket while this function still holds it, before ownership
    // moves into the handshake.
    detail::enable_keepalive(socket->get());
    auto channel =
        detail::window_handshake(std::move(*socket), identity, expected, std::move(stop), where, deadline);
    if (!channel) {
        return tl::unexpected(channel.error());
    }
    return std::make_unique<ClientConnection>(std::move(*channel), limits.send);
}

ClientConnection::ClientConnection(std::unique_ptr<SecureChannel> channel,
                                   std::chrono::milliseconds send_limit)
    : m_channel(std::move(channel)), m_send_limit(send_limit) {}
ClientConnection::~ClientConnection() = default;

const pemu_endpoint::EndpointId& ClientConnection::peer() const {
    return m_channel->peer();
}

support::Result<void> ClientConnection::send(const client::Message& message) {
    // The deadline is computed afresh for each send, so a long session never runs out of time;
    // only a single send that stalls past `m_send_limit` fails.
    return m_channel->send(encode(message), detail::Clock::now() + m_send_limit);
}

support::Result<std::optional<host::Message>> ClientConnection::receive(std::chrono::milliseconds timeout) {
    auto record = m_channel->receive(timeout);
    if (!record) {
        return support::fail(record.error());
    }
    // An empty record means the wait ran out or `wake` was called; the connection stays usable.
    if (!*record) {
        return std::optional<host::Message>{};
    }
    auto message = decode_host_message(**record);
    if (!message) {
        // A malformed message ends the session, so concurrent and later `send` and `receive` calls
        // fail promptly.
        m_channel->stop();
        return support::fail("the device sent a malformed message: " + message.error());
    }
    return std::optional<host::Message>{std::move(*message)};
}

void ClientConnection::wake() {
    m_channel->wake();
}
void ClientConnection::stop() {
    m_channel->stop();
}

} // namespace pemu_link
