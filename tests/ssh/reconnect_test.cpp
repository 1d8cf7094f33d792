// A live SSH link that goes silent is noticed by keep-alives and made again within the same
// session, through a relay the test controls; the pauses between attempts grow.

#include <gtest/gtest.h>

#include "SshTestSupport.h"
#include "SshdLogin.h"
#include "TcpRelay.h"
#include "ssh/ReconnectPolicy.h"
#include "ssh/TrustStore.h"

namespace remote::ssh {
namespace {

using namespace std::chrono_literals;
using support::WorkerStatus;

// Trace with first 100ms, longest 500ms and 5 attempts: attempt 0 has no pause, then 100, 200 and
// 400; doubling gives 800 at attempt 4, which is cut to 500; attempt 5 is still 500; attempt 6
// exceeds the 5 attempts and yields none.
TEST(ReconnectPolicy, PausesDoubleUpToTheLongestAndAttemptsRunOut) {
    ReconnectPolicy policy;
    policy.first_pause = 100ms;
    policy.longest_pause = 500ms;
    policy.attempts = 5;
    struct Case {
        int attempt;
        std::optional<std::chrono::milliseconds> pause;
    };
    const Case kCases[] = {{0, std::nullopt}, {1, 100ms}, {2, 200ms},       {3, 400ms},
                           {4, 500ms},        {5, 500ms}, {6, std::nullopt}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.attempt);
        EXPECT_EQ(policy.pause_before(c.attempt), c.pause);
    }
}

class DroppedLink : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        // The final false is also passed in jump_host_test, where that server's key is not trusted
        // afterwards. Here the key is pinned by hand below under the relay's port.
        ASSERT_TRUE(m_server.start(m_temp, "sshd", m_store, &why_not, false))
            << "sshd could not start: " << why_not;
        // The relay forwards to the real server, so the test can silence or refuse links without
        // touching sshd.
        m_relay = ssh_test::TcpRelay::start(m_server.port(), &why_not);
        ASSERT_NE(m_relay, nullptr) << why_not;
        // The client dials the relay, so that is the address its key is pinned under.
        ASSERT_TRUE(trust(m_store, "127.0.0.1", m_relay->port(), m_server.identity()).has_value());
        ASSERT_TRUE(m_server.authorize_new_key(m_key));
        // Short timings let a silent link be noticed within about 100ms and keep retries frequent
        // enough to fit the test's own waits.
        m_timing.reconnect.keepalive_interval = 100ms;
        m_timing.reconnect.first_pause = 20ms;
        m_timing.reconnect.longest_pause = 200ms;
        m_timing.reconnect.attempts = 1000; // the test's own waits bound it
    }

    SshRequest request() const {
        PublicKeyCredentials credentials;
        credentials.default_keys = {m_key};
        return ssh_test::key_sources_request(m_relay->port(), m_store, credentials);
    }

    // Silences the live link while refusing new ones, and waits until the session says it is
    // reconnecting and has been refused at least once more.
    void drop_link(SshSession& session) {
        // Refusing new links before silencing the live one means the first redial cannot slip
        // through and reconnect at once.
        m_relay->set_accepting(false);
        // The count is read before the link is silenced. Requiring more than before + 1 then means
        // at least two new dials reached the relay after the drop.
        const int before = m_relay->accepted();
        m_relay->silence_links();
        EXPECT_TRUE(ssh_test::wait_for(
            session,
            [&] {
                // The session must report Connecting with the kReconnecting message, which tells a
                // redial apart from the first connect.
                return session.status() == WorkerStatus{WorkerStatus::Kind::Connecting, kReconnecting} &&
                       m_relay->accepted() > before + 1;
            }))
            << worker_status_name(session.status().kind) << " " << session.status().message;
    }

    test_support::TempDir m_temp;
    std::string m_store = m_temp.file("known-hosts.json");
    std::string m_key = m_temp.file("client_key");
    ssh_test::TrustedSshd m_server;
    std::unique_ptr<ssh_test::TcpRelay> m_relay;
    SshTiming m_timing;
};

TEST_F(DroppedLink, SilentDropReconnectsAndTheShellWorksAgain) {
    std::optional<SshSession> session;
    const auto status = ssh_test::spawn_and_wait(session, request(), m_timing);
    ASSERT_EQ(status.kind, WorkerStatus::Kind::Connected) << status.message;
    ASSERT_TRUE(session->send("echo before-$((1+1))\r").has_value());
    ASSERT_TRUE(
        ssh_test::wait_for(*session, [&] { return ssh_test::screen_contains(*session, "before-2"); }));

    ASSERT_NO_FATAL_FAILURE(drop_link(*session));
    // Typed while the link is down: never replayed into the new shell.
    ASSERT_TRUE(session->send("echo lost-$((3+4))\r").has_value());
    // Reopened only after the lost line was sent, so that input was typed while no link existed.
    m_relay->set_accepting(true);
    EXPECT_EQ(ssh_test::wait_status(*session, WorkerStatus::Kind::Connected).kind,
              WorkerStatus::Kind::Connected);
    ASSERT_TRUE(session->send("echo after-$((2+3))\r").has_value());
    EXPECT_TRUE(ssh_test::wait_for(*session, [&] { return ssh_test::screen_contains(*session, "after-5"); }))
        << ssh_test::screen_dump(*session);
    // The lost line must never appear in the new shell, though the after line does.
    EXPECT_FALSE(ssh_test::screen_contains(*session, "lost-7"));
}

TEST_F(DroppedLink, DroppingTheHandleWhileReconnectingEndsTheSession) {
    std::optional<SshSession> session;
    const auto status = ssh_test::spawn_and_wait(session, request(), m_timing);
    ASSERT_EQ(status.kind, WorkerStatus::Kind::Connected) << status.message;
    ASSERT_NO_FATAL_FAILURE(drop_link(*session));
    // The status cell is taken before the handle is destroyed, so the state can still be watched
    // once the session object is gone.
    auto cell = session->status_cell();
    session.reset();
    EXPECT_TRUE(test_support::wait_until([&] { return cell.get() == WorkerStatus::ended(); }))
        << worker_status_name(cell.get().kind) << " " << cell.get().message;
}

TEST_F(DroppedLink, ClosedByTheServerIsNotRetried) {
    std::optional<SshSession> session;
    const auto status = ssh_test::spawn_and_wait(session, request(), m_timing);
    ASSERT_EQ(status.kind, WorkerStatus::Kind::Connected) << status.message;
    // Typing exit makes the server close the shell, so the drop does not come from the relay.
    const int before = m_relay->accepted();
    ASSERT_TRUE(session->send("exit\r").has_value());
    EXPECT_EQ(ssh_test::wait_status(*session, WorkerStatus::Kind::Ended), WorkerStatus::ended());
    // An unchanged count proves no redial was made after the server closed the session.
    EXPECT_EQ(m_relay->accepted(), before);
}

} // namespace
} // namespace remote::ssh
