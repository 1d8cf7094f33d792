#include "TcpRelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixtures/TestSupport.h"

namespace ssh_test {

namespace {

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

// Moves what `from` has to `to`; false when either side is finished.
bool move_bytes(int from, int to) {
    char buffer[16384];
    const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    if (n <= 0) {
        return false;
    }
    for (ssize_t sent = 0; sent < n;) {
        const ssize_t w = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        sent += w;
    }
    return true;
}

} // namespace

std::unique_ptr<TcpRelay> TcpRelay::start(std::uint16_t target_port, std::string* why_not) {
    auto listener = test_support::listen_on_loopback();
    if (!listener) {
        *why_not = listener.error();
        return nullptr;
    }
    std::unique_ptr<TcpRelay> relay(new TcpRelay());
    relay->m_target = target_port;
    relay->m_listener = listener->fd;
    relay->m_port = listener->port;
    if (::pipe2(relay->m_wake, O_CLOEXEC) != 0) {
        *why_not = std::strerror(errno);
        return nullptr;
    }
    relay->m_thread = std::thread([raw = relay.get()] { raw->serve(); });
    return relay;
}

TcpRelay::~TcpRelay() {
    if (m_thread.joinable()) {
        [[maybe_unused]] const auto written = ::write(m_wake[1], "x", 1);
        m_thread.join();
    }
    for (const auto& link : m_links) {
        ::close(link.client);
        ::close(link.server);
    }
    for (const int fd : {m_listener, m_wake[0], m_wake[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void TcpRelay::silence_links() {
    const std::lock_guard lock(m_mutex);
    for (auto& link : m_links) {
        link.silent = true;
    }
    [[maybe_unused]] const auto written = ::write(m_wake[1], "s", 1);
}

void TcpRelay::serve() {
    while (true) {
        std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        std::vector<std::size_t> owners;
        {
            const std::lock_guard lock(m_mutex);
            for (std::size_t i = 0; i < m_links.size(); ++i) {
                if (!m_links[i].silent) {
                    fds.push_back({m_links[i].client, POLLIN, 0});
                    fds.push_back({m_links[i].server, POLLIN, 0});
                    owners.push_back(i);
                }
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char byte = 0;
            if (::read(m_wake[0], &byte, 1) == 1 && byte == 'x') {
                return;
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                ++m_accepted;
                const int server = m_accepting ? connect_loopback(m_target) : -1;
                if (server < 0) {
                    ::close(client);
                } else {
                    const std::lock_guard lock(m_mutex);
                    m_links.push_back(Link{client, server, false});
                }
            }
        }
        const std::lock_guard lock(m_mutex);
        for (std::size_t k = 0; k < owners.size(); ++k) {
            Link& link = m_links[owners[k]];
            if (link.silent || link.client < 0) {
                continue;
            }
            const bool ok = ((fds[2 + 2 * k].revents == 0) || move_bytes(link.client, link.server)) &&
                            ((fds[3 + 2 * k].revents == 0) || move_bytes(link.server, link.client));
            if (!ok) {
                ::close(link.client);
                ::close(link.server);
                link.client = link.server = -1;
                link.silent = true;
            }
        }
    }
}

} // namespace ssh_test
