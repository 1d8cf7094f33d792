#include "fixtures/TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// The errno of a connect to 127.0.0.1:port, or 0 when it was accepted.
int connect_error(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in addr = loopback(port);
    const int error = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// The errno of binding (and listening on) 127.0.0.1:port, or 0 when that worked.
int bind_error(std::uint16_t port, bool reuse_address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    const int one = 1;
    if (reuse_address) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in addr = loopback(port);
    int error = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        error = errno;
    }
    ::close(fd);
    return error;
}

TEST(ClosedPort, RefusesConnectionsAndHoldsThePortUntilClosed) {
    std::uint16_t port = 0;
    {
        test_support::ClosedPort closed;
        port = closed.port();
        ASSERT_NE(port, 0);
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(attempt);
            EXPECT_EQ(connect_error(port), ECONNREFUSED);
        }
        // Nobody else can start answering on the port while it is held, not even a server
        // that asks for address reuse as sshd and Xvnc do.
        EXPECT_EQ(bind_error(port, false), EADDRINUSE);
        EXPECT_EQ(bind_error(port, true), EADDRINUSE);
    }
    // Once released, the port is an ordinary free port again.
    EXPECT_EQ(bind_error(port, true), 0);
}

} // namespace
