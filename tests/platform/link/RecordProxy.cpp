#include "RecordProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "fixtures/TestSupport.h"

namespace link_test {

namespace {

// The host's handshake reply: magic, ephemeral key, endpoint id, signature.
constexpr std::size_t kHostHelloBytes = 8 + 32 + 32 + 64;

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

} // namespace

RecordProxy::RecordProxy(std::uint16_t host_port, RecordRewrite rewrite) {
    auto listener = test_support::listen_on_loopback();
    if (listener) {
        m_listen_fd = listener->fd;
        m_port = listener->port;
    }
    m_thread = std::thread([this, host_port, rewrite = std::move(rewrite)] { run(host_port, rewrite); });
}

RecordProxy::~RecordProxy() {
    // Shutting the sockets down ends every blocking call of the proxy thread.
    for (int fd : {m_listen_fd, m_window_fd.load(), m_host_fd.load()}) {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    m_thread.join();
    for (int fd : {m_listen_fd, m_window_fd.load(), m_host_fd.load()}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void RecordProxy::run(std::uint16_t host_port, RecordRewrite rewrite) {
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
    if (::connect(host, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(host);
        return;
    }
    m_host_fd = host;
    std::thread upstream([window, host] {
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(window, buffer, sizeof buffer, 0);
            if (n <= 0 || !write_all(host, buffer, static_cast<std::size_t>(n))) {
                ::shutdown(host, SHUT_WR);
                return;
            }
        }
    });
    std::vector<std::uint8_t> hello(kHostHelloBytes);
    bool open = read_exact(host, hello.data(), hello.size()) && write_all(window, hello.data(), hello.size());
    for (std::size_t index = 0; open; ++index) {
        Record record;
        record.header.resize(4);
        if (!read_exact(host, record.header.data(), 4)) {
            break;
        }
        const std::uint32_t length = (std::uint32_t{record.header[0]} << 24) |
                                     (std::uint32_t{record.header[1]} << 16) |
                                     (std::uint32_t{record.header[2]} << 8) | record.header[3];
        record.body.resize(length);
        if (!read_exact(host, record.body.data(), length)) {
            break;
        }
        std::vector<std::uint8_t> out;
        open = rewrite(index, std::move(record), out);
        if (!write_all(window, out.data(), out.size())) {
            break;
        }
    }
    ::shutdown(window, SHUT_RDWR);
    ::shutdown(host, SHUT_RDWR);
    upstream.join();
}

} // namespace link_test
