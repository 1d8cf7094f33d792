/*
 * Runs the host's listening socket and turns accepted TCP connections into authenticated
 * HostConnections. listen binds, reads the bound address back and builds a Listener around a
 * StopSignal. accept_pending waits on the socket and that signal, then accepts one connection as a
 * Pending. handshake gives each peer a StopSignal of its own, waits for its first bytes and runs
 * host_handshake with the shared identity. The listener's signal is handed to every wait and
 * handshake, so stop ends the accept wait and any handshake in progress.
 */
#include "platform/link/Listener.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "platform/link/Handshake.h"
#include "platform/link/SecureChannel.h"
#include "platform/link/Socket.h"

namespace pemu_link {

support::Result<std::unique_ptr<Listener>>
Listener::listen(std::shared_ptr<const pemu_endpoint::Identity> identity, std::string_view address) {
    if (!identity) {
        return support::fail("a listener needs an identity");
    }
    auto stop = StopSignal::create();
    if (!stop) {
        return support::fail(stop.error());
    }
    auto socket = detail::listen_tcp(address);
    if (!socket) {
        return support::fail(socket.error());
    }
    std::string local = detail::local_address_of(socket->get());
    // The text form ("HOST:PORT", "[V6]:PORT") is read back, so both come from one source.
    auto bound = detail::parse_host_port(local);
    if (!bound) {
        return support::fail("cannot read the address the listener was bound to: " + bound.error());
    }
    // Taken from the parsed bound address, so a request for port 0 reports the port the system
    // actually chose.
    const std::uint16_t port = bound->port;
    return std::unique_ptr<Listener>(
        new Listener(std::move(identity), std::move(*socket), std::move(*stop), std::move(local), port));
}

Listener::Listener(std::shared_ptr<const pemu_endpoint::Identity> identity, support::UniqueFd socket,
                   std::shared_ptr<StopSignal> stop, std::string local_address, std::uint16_t port)
    : m_identity(std::move(identity)), m_socket(std::move(socket)), m_stop(std::move(stop)),
      m_local_address(std::move(local_address)), m_port(port) {}

Listener::~Listener() = default;

support::Result<Listener::Pending> Listener::accept_pending() {
    for (;;) {
        // A wake descriptor of -1 and a deadline of time_point::max mean only the socket becoming
        // readable or the stop signal ends the wait; a TimedOut result just loops.
        auto ready =
            detail::wait_ready(m_socket.get(), POLLIN, *m_stop, -1, detail::Clock::time_point::max());
        if (!ready) {
            if (ready.error().kind == detail::IoFailure::TimedOut) {
                continue;
            }
            return support::fail(ready.error().kind == detail::IoFailure::Stopped ? "the listener was stopped"
                                                                                  : ready.error().text);
        }
        // The peer socket is made non-blocking and close-on-exec at accept time. SecureChannel's
        // receive relies on recv returning EAGAIN rather than blocking.
        support::UniqueFd peer(::accept4(m_socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!peer) {
            // Transient results retry instead of failing the listener: another wake-up may have
            // taken the connection, a signal may have interrupted the call, or the peer may have
            // reset before it was accepted.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return support::fail(std::string("could not accept a connection: ") + std::strerror(errno));
        }
        detail::enable_keepalive(peer.get());
        std::string address = detail::peer_address_of(peer.get());
        auto parsed = detail::parse_host_port(address);
        // When the peer address does not parse, the whole address text stands in as the host, so
        // per-source counting still has a key.
        std::string host = parsed ? parsed->host : address;
        return Pending(std::move(peer), std::move(address), std::move(host));
    }
}

support::Result<std::unique_ptr<HostConnection>>
Listener::handshake(Pending peer, std::chrono::milliseconds first_message_limit) {
    // Each connection gets a stop signal of its own, so stopping one session leaves the
    // listener and the others alone; the listener's own stop still ends the handshake.
    auto session_stop = StopSignal::create();
    if (!session_stop) {
        return support::fail(session_stop.error());
    }
    // Both time limits count from this one instant. With limits of 3 s and 10 s, a peer whose
    // first byte arrives at 2 s has 8 s left for the rest of the handshake.
    const auto started = detail::Clock::now();
    // The listener's stop descriptor is passed as the extra descriptor, so stopping the listener
    // interrupts this wait as well as the session's own signal.
    auto first = detail::wait_ready(peer.m_socket.get(), POLLIN, **session_stop, -1,
                                    started + first_message_limit, m_stop->fd());
    if (!first) {
        return support::fail("handshake with " + peer.m_address + " failed: " +
                             (first.error().kind == detail::IoFailure::TimedOut
                                  ? std::string("the peer sent nothing in time")
                                  : first.error().text));
    }
    // Both signals go to the handshake. The session's own signal is owned by it, and the
    // listener's shared pointer lets listener stop end it while leaving other sessions alone.
    auto channel = detail::host_handshake(std::move(peer.m_socket), *m_identity, *session_stop, m_stop,
                                          started + kHandshakeTimeLimit);
    if (!channel) {
        return support::fail(channel.error());
    }
    return std::make_unique<HostConnection>(std::move(*channel));
}

support::Result<std::unique_ptr<HostConnection>> Listener::accept() {
    auto peer = accept_pending();
    if (!peer) {
        return support::fail(peer.error());
    }
    return handshake(std::move(*peer));
}

void Listener::stop() {
    // The StopSignal is shared with every handshake in flight, so this one request reaches all of
    // them.
    m_stop->request();
}

bool Listener::stopped() const {
    return m_stop->requested();
}

} // namespace pemu_link
