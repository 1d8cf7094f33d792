/*
 * Implements the scripted RFB server: a loopback listener whose thread accepts one client and
 * hands a ServerPeer to the script, plus big-endian byte builders and the standard handshake
 * steps. Each read waits through wait_readable against an absolute deadline, so a script stalls no
 * longer than its limits. ServerPeer owns the accepted descriptor and closes it when destroyed.
 * Once it is closed, send does nothing and read returns nothing.
 */
#include "rfb/ScriptedServer.h"

#include "fixtures/TestSupport.h"
#include "rfb/RfbClientMessages.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace rfb_test {

namespace {

// The time left is recomputed on each pass, so retries after EINTR never stretch the deadline.
// Truncating to milliseconds means 0.9 ms left already counts as expired. Any ready result counts,
// including end of stream, which the caller's recv then sees as 0.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

} // namespace

ServerPeer::~ServerPeer() {
    close();
}

// Resetting to -1 makes a second close, including the destructor's, do nothing.
void ServerPeer::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// A short send advances `done` and loops. MSG_NOSIGNAL turns a vanished client into an error
// return instead of SIGPIPE.
void ServerPeer::send(const Bytes& bytes) {
    std::size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // the client went away; the test checks what it saw
        }
        done += static_cast<std::size_t>(n);
    }
}

void ServerPeer::send(std::string_view text) {
    send(Bytes(text.begin(), text.end()));
}
void ServerPeer::send_u8(std::uint8_t v) {
    send(Bytes{v});
}
void ServerPeer::send_u16(std::uint16_t v) {
    send(be16(v));
}
void ServerPeer::send_u32(std::uint32_t v) {
    send(be32(v));
}

// One deadline covers every chunk, not each recv. On timeout or end of stream the partial bytes
// are dropped and nothing is returned.
std::optional<Bytes> ServerPeer::read(std::size_t n, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Bytes out(n);
    std::size_t done = 0;
    while (done < n) {
        if (m_fd < 0 || !wait_readable(m_fd, deadline)) {
            return std::nullopt;
        }
        const ssize_t got = ::recv(m_fd, out.data() + done, n - done, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(got);
    }
    return out;
}

// Drains and discards anything the client still sends. End of stream or a hard error such as a
// reset both count as closed.
bool ServerPeer::wait_closed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::uint8_t sink[4096];
    while (m_fd >= 0 && wait_readable(m_fd, deadline)) {
        const ssize_t got = ::recv(m_fd, sink, sizeof sink, 0);
        if (got == 0 || (got < 0 && errno != EINTR)) {
            return true;
        }
    }
    return false;
}

// Shutting down only the write side lets the client read everything sent and then end of stream,
// while the server keeps reading until the client closes.
bool ServerPeer::finish(std::chrono::milliseconds limit) {
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_WR);
    }
    return wait_closed(limit);
}

// Each byte is followed by a wait of up to `gap` that also drains client data. End of stream or an
// error during that wait reports the client closed.
bool ServerPeer::trickle_until_closed(const Bytes& bytes, std::chrono::milliseconds gap) {
    std::uint8_t sink[4096];
    for (const std::uint8_t byte : bytes) {
        const ssize_t sent = ::send(m_fd, &byte, 1, MSG_NOSIGNAL);
        if (sent < 0 && errno != EINTR) {
            return true; // reset by the client
        }
        // Waiting for the client's side doubles as the gap between bytes.
        const auto next = std::chrono::steady_clock::now() + gap;
        while (wait_readable(m_fd, next)) {
            const ssize_t got = ::recv(m_fd, sink, sizeof sink, 0);
            if (got == 0 || (got < 0 && errno != EINTR)) {
                return true;
            }
        }
    }
    return false;
}

// Network byte order: 0x1234 becomes {0x12, 0x34}.
Bytes be16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// ServerInit layout: width, height, the 16-byte pixel format, the name length, then the name. With
// "scripted" that is 2 + 2 + 16 + 4 + 8 = 32 bytes.
Bytes server_init(std::uint16_t width, std::uint16_t height, std::string_view name) {
    // A 16-bit server format, to show the client never uses it.
    const Bytes format{16, 16, 1, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0};
    Bytes out = concat({be16(width), be16(height), format, be32(static_cast<std::uint32_t>(name.size()))});
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

std::optional<Bytes> read_setup(ServerPeer& peer, std::chrono::milliseconds limit) {
    // Reads 20 bytes of SetPixelFormat and the 4-byte head of SetEncodings, whose bytes 22 and 23
    // hold the big-endian encoding count.
    auto head = peer.read(20 + 4, limit);
    if (!head) {
        return std::nullopt;
    }
    const std::size_t count = std::size_t{(*head)[22]} << 8 | (*head)[23];
    // Each encoding is 4 bytes, so a count of 3 reads 12 more bytes for 36 in all.
    auto encodings = peer.read(count * 4, limit);
    if (!encodings) {
        return std::nullopt;
    }
    head->insert(head->end(), encodings->begin(), encodings->end());
    return head;
}

// Follows the RFB 3.8 order: version exchange, security type list, the client's choice,
// SecurityResult, ClientInit, ServerInit, then the client's setup. Each step waits for the
// client's reply before the next one is sent.
bool serve_handshake(ServerPeer& peer, const HandshakePlan& plan) {
    peer.send(plan.version);
    auto version = peer.read(12);
    if (!version) {
        ADD_FAILURE() << "client sent no ProtocolVersion";
        return false;
    }
    peer.send(Bytes{1, 1}); // one type offered: None
    auto chosen = peer.read(1);
    if (!chosen || (*chosen)[0] != 1) {
        ADD_FAILURE() << "client did not choose None";
        return false;
    }
    // A SecurityResult of 0 means success.
    peer.send_u32(0);
    auto client_init = peer.read(1);
    if (!client_init) {
        ADD_FAILURE() << "client sent no ClientInit";
        return false;
    }
    peer.send(server_init(plan.width, plan.height));
    auto setup = read_setup(peer);
    // The 10 bytes are the client's first FramebufferUpdateRequest. They are read and dropped so
    // the script starts at a message boundary.
    if (!setup || !peer.read(10)) {
        ADD_FAILURE() << "client sent no setup messages and first update request";
        return false;
    }
    return true;
}

ScriptedServer::ScriptedServer(std::function<void(ServerPeer&)> script) {
    // Port 0 lets the system pick a free port, and the backlog is 4.
    auto listener = test_support::listen_on_loopback(0, 4);
    if (!listener) {
        throw std::runtime_error(listener.error());
    }
    m_listen_fd = listener->fd;
    m_port = listener->port;
    // The thread captures the listener by value and owns the script. It waits up to 10 seconds for
    // a client, and the peer it creates closes the client socket when the script returns.
    m_thread = std::thread([fd = m_listen_fd, script = std::move(script)] {
        if (!wait_readable(fd, std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
            return; // no client came; the test reports what it expected
        }
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        ServerPeer peer(client);
        script(peer);
    });
}

// The joinable check lets join be called before the destructor calls it again.
void ScriptedServer::join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Joining first keeps the listening descriptor open while the thread may still be polling or
// accepting on it.
ScriptedServer::~ScriptedServer() {
    join();
    ::close(m_listen_fd);
}

} // namespace rfb_test
