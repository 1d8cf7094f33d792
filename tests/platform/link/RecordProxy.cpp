/*
 * Sits between one window and a host on loopback and copies bytes both ways, letting a test
 * rewrite records in transit. The constructor opens the listener and starts a thread that runs
 * `run`. `run` accepts one window, connects to the host, then forwards each direction on its own
 * thread. Each `forward` passes the fixed-size handshake opening untouched, then splits the stream
 * into length-prefixed records for a rewrite callback. The destructor shuts the sockets down to
 * end those blocking calls, joins, then closes them.
 */
#include "RecordProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "fixtures/TestSupport.h"

namespace link_test {

namespace {

// The handshake openings: the window's magic and ephemeral key; the host's magic, ephemeral
// key, endpoint id and signature.
constexpr std::size_t kWindowHelloBytes = 8 + 32;
constexpr std::size_t kHostHelloBytes = 8 + 32 + 32 + 64;

// Loops because recv may return fewer bytes than asked; returns false on end of stream (0) or
// error.
bool read_exact(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in the
// test process.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void append(std::vector<std::uint8_t>& out, const Record& record) {
    out.insert(out.end(), record.header.begin(), record.header.end());
    out.insert(out.end(), record.body.begin(), record.body.end());
}

// Forwards one direction: the opening of `hello` bytes as it is, then record by record.
void forward(int from, int to, std::size_t hello, const RecordRewrite& rewrite) {
    std::vector<std::uint8_t> opening(hello);
    // If the opening fails, the loop never runs and both sockets are shut down at once.
    bool open =
        read_exact(from, opening.data(), opening.size()) && write_all(to, opening.data(), opening.size());
    for (std::size_t index = 0; open; ++index) {
        Record record;
        record.header.resize(4);
        if (!read_exact(from, record.header.data(), 4)) {
            break;
        }
        // Big-endian length, e.g. header 00 00 01 02 gives a 258-byte body.
        const std::uint32_t length = (std::uint32_t{record.header[0]} << 24) |
                                     (std::uint32_t{record.header[1]} << 16) |
                                     (std::uint32_t{record.header[2]} << 8) | record.header[3];
        record.body.resize(length);
        if (!read_exact(from, record.body.data(), length)) {
            break;
        }
        std::vector<std::uint8_t> out;
        // Whatever the callback wrote to `out` is still sent; a false return only ends the loop
        // after that write.
        open = rewrite(index, std::move(record), out);
        if (!write_all(to, out.data(), out.size())) {
            break;
        }
    }
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
}

} // namespace

bool pass_records(std::size_t /*index*/, Record record, std::vector<std::uint8_t>& out) {
    append(out, record);
    return true;
}

RecordProxy::RecordProxy(std::uint16_t host_port, RecordRewrite to_window, RecordRewrite to_host) {
    auto listener = test_support::listen_on_loopback();
    if (listener) {
        m_listen_fd = listener->fd;
        m_port = listener->port;
    }
    // If the listener failed, `run` returns at once and the thread simply ends.
    m_thread = std::thread([this, host_port, to_window = std::move(to_window), to_host = std::move(to_host)] {
        run(host_port, to_window, to_host);
    });
}

RecordProxy::~RecordProxy() {
    // Shutting the sockets down ends every blocking call of the proxy thread.
    for (int fd : {m_listen_fd, m_window_fd.load(), m_host_fd.load()}) {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Joining before closing keeps the proxy threads from using a descriptor number after it is
    // closed.
    m_thread.join();
    for (int fd : {m_listen_fd, m_window_fd.load(), m_host_fd.load()}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void RecordProxy::run(std::uint16_t host_port, const RecordRewrite& to_window, const RecordRewrite& to_host) {
    if (m_listen_fd < 0) {
        return;
    }
    const int window = ::accept(m_listen_fd, nullptr, nullptr);
    if (window < 0) {
        return;
    }
    m_window_fd = window;
    const int host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(host_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the accepted window socket stays in m_window_fd for the destructor to close.
    if (::connect(host, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(host);
        return;
    }
    m_host_fd = host;
    // Captures locals by reference, so it must be joined before `run` returns.
    std::thread upstream([&] { forward(window, host, kWindowHelloBytes, to_host); });
    forward(host, window, kHostHelloBytes, to_window);
    upstream.join();
}

} // namespace link_test
