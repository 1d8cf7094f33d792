// Connecting: every resolved address is tried with a budget of its own, and a server that
// accepts the connection but never speaks cannot keep a session Connecting.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "SshTestSupport.h"
#include "fixtures/TestSupport.h"
#include "ssh/SshSession.h"
#include "ssh/SshSocket.h"

namespace remote::ssh {
namespace {

using ssh_test::request_for;

using support::WorkerStatus;

// A listening socket on 127.0.0.1 that never accepts and never speaks; with `fill_backlog` its
// queue is filled first, so that further connection attempts get no answer at all.
class Listener {
public:
    explicit Listener(bool fill_backlog = false) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, fill_backlog ? 0 : 8), 0);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (fill_backlog) {
            fill();
        }
    }
    ~Listener() {
        for (const int fd : m_fillers) {
            ::close(fd);
        }
        ::close(m_fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    /// True when the queue holds no more connections, so the next attempt goes unanswered.
    [[nodiscard]] bool silent() const { return m_silent; }

    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

private:
    // Connects until an attempt stays unanswered for a while: the queue is then full.
    void fill() {
        constexpr int kMaxFillers = 64;
        for (int i = 0; i < kMaxFillers && !m_silent; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            m_fillers.push_back(fd);
            sockaddr_in address = loopback(m_port);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                continue;
            }
            pollfd entry{fd, POLLOUT, 0};
            m_silent = ::poll(&entry, 1, 200) == 0;
        }
    }

    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_fillers;
    bool m_silent = false;
};

// An address list of 127.0.0.1 ports, in order, as the resolver would give it.
class AddressList {
public:
    explicit AddressList(const std::vector<std::uint16_t>& ports) : m_addresses(ports.size()), m_nodes(ports.size()) {
        for (std::size_t i = 0; i < ports.size(); ++i) {
            m_addresses[i] = Listener::loopback(ports[i]);
            m_nodes[i].ai_family = AF_INET;
            m_nodes[i].ai_socktype = SOCK_STREAM;
            m_nodes[i].ai_protocol = IPPROTO_TCP;
            m_nodes[i].ai_addr = reinterpret_cast<sockaddr*>(&m_addresses[i]);
            m_nodes[i].ai_addrlen = sizeof(sockaddr_in);
            m_nodes[i].ai_next = i + 1 < ports.size() ? &m_nodes[i + 1] : nullptr;
        }
    }
    [[nodiscard]] const addrinfo* get() const { return m_nodes.empty() ? nullptr : m_nodes.data(); }

private:
    std::vector<sockaddr_in> m_addresses;
    std::vector<addrinfo> m_nodes;
};

std::uint16_t peer_port(const SocketFd& socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getpeername(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

TEST(Connect, EveryAddressIsTriedWithItsOwnBudget) {
    test_support::ClosedPort refused;
    Listener black_hole(true);
    ASSERT_TRUE(black_hole.silent()) << "this system answers every connection attempt";
    Listener answering;
    // A budget far shorter than the failure limits of the test, and long enough for loopback.
    constexpr std::chrono::milliseconds kBudget{500};
    struct Case {
        const char* name;
        std::vector<std::uint16_t> ports;
        std::uint16_t connected; // 0: fails
        const char* error;
    };
    const Case cases[] = {
        {"refused, then answering", {refused.port(), answering.port()}, answering.port(), ""},
        {"unanswered, then answering", {black_hole.port(), answering.port()}, answering.port(), ""},
        {"unanswered twice, then answering", {black_hole.port(), black_hole.port(), answering.port()},
         answering.port(), ""},
        {"refused only", {refused.port()}, 0, "Connection refused"},
        {"unanswered, then refused", {black_hole.port(), refused.port()}, 0, "Connection refused"},
        {"refused, then unanswered", {refused.port(), black_hole.port()}, 0, "Connection timed out"},
        {"no address", {}, 0, "could not resolve to any addresses"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AddressList addresses(c.ports);
        auto socket = connect_first(addresses.get(), kBudget, ConnectWatch{});
        if (c.connected != 0) {
            ASSERT_TRUE(socket.has_value()) << socket.error();
            EXPECT_EQ(peer_port(*socket), c.connected);
        } else {
            ASSERT_FALSE(socket.has_value());
            EXPECT_EQ(socket.error(), c.error);
        }
    }
}

TEST(Connect, OnlySoManyAddressesAreTried) {
    test_support::ClosedPort refused;
    Listener answering;
    std::vector<std::uint16_t> ports(kMaxConnectAddresses, refused.port());
    ports.push_back(answering.port());
    const AddressList past_the_limit(ports);
    auto socket = connect_first(past_the_limit.get(), std::chrono::seconds(5), ConnectWatch{});
    ASSERT_FALSE(socket.has_value());
    EXPECT_EQ(socket.error(), "Connection refused");

    ports.erase(ports.begin());
    const AddressList at_the_limit(ports);
    auto connected = connect_first(at_the_limit.get(), std::chrono::seconds(5), ConnectWatch{});
    ASSERT_TRUE(connected.has_value()) << connected.error();
    EXPECT_EQ(peer_port(*connected), answering.port());
}

TEST(Connect, HostNamesAndNumbersResolve) {
    Listener answering;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto socket = connect_host(host, answering.port(), std::chrono::seconds(5), ConnectWatch{});
        ASSERT_TRUE(socket.has_value()) << socket.error();
    }
    auto unknown = connect_host("no-such-host.invalid", answering.port(), std::chrono::seconds(5), ConnectWatch{});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_FALSE(unknown.error().empty());
}

TEST(Connect, SilentServersFailTheSessionUnderTheConnectPrefix) {
    test_support::TempDir temp;
    Listener silent;
    Listener black_hole(true);
    ASSERT_TRUE(black_hole.silent());
    SshTiming timing;
    timing.connect_attempt = std::chrono::milliseconds(300);
    timing.handshake = std::chrono::milliseconds(300);
    struct Case {
        const char* name;
        std::uint16_t port;
        const char* message;
    };
    const Case cases[] = {
        {"accepts and never speaks", silent.port(), "connect: Connection timed out during the SSH handshake"},
        {"never answers the connection", black_hole.port(), "connect: Connection timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = SshSession::spawn(request_for(c.port, temp), timing);
        ASSERT_TRUE(session.has_value()) << session.error();
        // A failure limit far beyond the worker's own bound; the order is what counts.
        ASSERT_TRUE(ssh_test::wait_for(*session, [&] { return !session->status().is_live(); },
                                       timing.setup_limit() + std::chrono::seconds(20)))
            << "still " << support::worker_status_name(session->status().kind);
        EXPECT_EQ(session->status(), WorkerStatus::failed(c.message));
    }
}

} // namespace
} // namespace remote::ssh
