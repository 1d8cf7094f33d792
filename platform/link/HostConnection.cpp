/*
 * Wraps a SecureChannel as the host side of one session. send encodes a host message to plaintext
 * and hands it to the channel with an absolute deadline, and receive decodes the channel's next
 * decrypted record as a client message. The channel holds the socket, keys and stop state, so
 * every call here forwards to it.
 */
#include "platform/link/HostConnection.h"

#include "platform/link/SecureChannel.h"

namespace pemu_link {

HostConnection::HostConnection(std::unique_ptr<SecureChannel> channel) : m_channel(std::move(channel)) {}
HostConnection::~HostConnection() = default;

const pemu_endpoint::EndpointId& HostConnection::peer() const {
    return m_channel->peer();
}
const std::string& HostConnection::peer_address() const {
    return m_channel->peer_address();
}

support::Result<void> HostConnection::send(const host::Message& message) {
    return send(message, kSendTimeLimit);
}

support::Result<void> HostConnection::send(const host::Message& message, std::chrono::milliseconds limit) {
    // An oversized Frame is refused before encoding, without any call to the channel.
    if (const auto* frame = std::get_if<host::Frame>(&message);
        frame && frame->bytes.size() > kMaxFrameBytes) {
        return support::fail("frame of " + std::to_string(frame->bytes.size()) +
                             " bytes exceeds the limit of " + std::to_string(kMaxFrameBytes));
    }
    // The relative limit becomes an absolute deadline at the moment of the call.
    return m_channel->send(encode(message), detail::Clock::now() + limit);
}

support::Result<std::optional<client::Message>> HostConnection::receive(std::chrono::milliseconds timeout) {
    auto record = m_channel->receive(timeout);
    if (!record) {
        return support::fail(record.error());
    }
    // An empty optional from the channel means the timeout passed; it is passed on as "no message"
    // and the connection stays usable.
    if (!*record) {
        return std::optional<client::Message>{};
    }
    auto message = decode_client_message(**record);
    if (!message) {
        // A record that authenticated but does not decode still ends the session: stopping the
        // channel makes every later send and receive fail too.
        m_channel->stop();
        return support::fail("the window sent a malformed message: " + message.error());
    }
    return std::optional<client::Message>{std::move(*message)};
}

void HostConnection::stop() {
    m_channel->stop();
}

} // namespace pemu_link
