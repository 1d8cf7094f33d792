// The input rules of the session handle, against servers that never get as far as a shell:
// the worker is still connecting (or already gone), so what the queue holds is exactly what
// the test put there.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SshTestSupport.h"
#include "fixtures/TestSupport.h"
#include "ssh/SshSession.h"

namespace remote::ssh {
namespace {

using ssh_test::request_for;

// A loopback port whose connections the kernel completes but nobody ever answers, so an SSH
// client waits for the server's greeting.
class SilentServer {
public:
    SilentServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(m_fd); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

TEST(SessionInput, SizeLimitsAndBusyQueue) {
    test_support::TempDir temp;
    SilentServer server;
    auto session = SshSession::spawn(request_for(server.port(), temp));
    ASSERT_TRUE(session.has_value()) << session.error();

    struct Case {
        std::size_t size;
        const char* error; // empty: accepted
    };
    static constexpr Case kCases[] = {
        {0, "SSH input cannot be empty"},
        {65537, "SSH input exceeds the 64 KiB per-operation limit"},
        {65536, ""},
        {1, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.size);
        const std::string bytes(c.size, 'x');
        auto sent = session->send(bytes);
        auto acknowledged = session->send_acknowledged(bytes);
        if (*c.error == '\0') {
            EXPECT_TRUE(sent.has_value());
            EXPECT_TRUE(acknowledged.has_value());
        } else {
            EXPECT_EQ(sent.error(), c.error);
            EXPECT_EQ(acknowledged.error(), c.error);
        }
    }
    // Four commands are queued; the queue takes 256 in all.
    for (int i = 4; i < 256; ++i) {
        ASSERT_TRUE(session->send("y").has_value()) << i;
    }
    EXPECT_EQ(session->send("z").error(), "SSH input is busy; wait for the remote session to catch up");
    EXPECT_EQ(session->send_acknowledged("z").error(), "SSH input is busy; wait for the remote session to catch up");
    EXPECT_EQ(session->status().kind, support::WorkerStatus::Kind::Connecting);
    EXPECT_FALSE(session->host_key_status().has_value());
}

TEST(SessionInput, RefusedConnectionFailsAndClosesInput) {
    test_support::TempDir temp;
    const test_support::ClosedPort closed;
    auto session = SshSession::spawn(request_for(closed.port(), temp));
    ASSERT_TRUE(session.has_value()) << session.error();
    auto early = session->send_acknowledged("early");
    const auto status = ssh_test::wait_status(*session, support::WorkerStatus::Kind::Failed);
    ASSERT_EQ(status.kind, support::WorkerStatus::Kind::Failed);
    EXPECT_EQ(status.message, "connect: Connection refused");
    EXPECT_FALSE(session->host_key_status().has_value());
    EXPECT_TRUE(test_support::wait_until(
        [&] { return !session->send("late").has_value(); }));
    EXPECT_EQ(session->send("late").error(), "SSH session input channel is closed");
    EXPECT_EQ(session->send_acknowledged("late").error(), "SSH session input channel is closed");
    if (early.has_value()) {
        // The worker ended without answering: the acknowledgement closes unanswered.
        Acknowledgement answer;
        EXPECT_EQ(early->try_receive(answer), support::TryReceiveStatus::Closed);
    }
    EXPECT_FALSE(session->drain_output());
}

} // namespace
} // namespace remote::ssh
