// Sequences sshd does not produce with a PTY, played by a scripted libssh server.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <libssh/libssh.h>

#include "ScriptedServer.h"
#include "SshTestSupport.h"
#include "fixtures/Sshd.h"
#include "fixtures/TestSupport.h"
#include "ssh/HostKeyFingerprint.h"
#include "ssh/SshSession.h"
#include "ssh/TrustStore.h"

namespace remote::ssh {
namespace {

using support::WorkerStatus;

// A scripted server whose host key is already trusted, and the request that reaches it.
class Scripted : public ::testing::Test {
protected:
    void start(ssh_test::ScriptedServer::Options options = ssh_test::ScriptedServer::Options{}) {
        const std::string host_key = m_temp.file("host");
        ASSERT_TRUE(test_support::make_ssh_key(host_key, "ed25519"));
        m_server = std::make_unique<ssh_test::ScriptedServer>(host_key, options);
        // An empty error string is the sign that the server came up.
        ASSERT_EQ(m_server->error(), "");
        ::mkdir(m_temp.file("store").c_str(), 0700);
        ssh_key key = nullptr;
        ASSERT_EQ(ssh_pki_import_pubkey_file((host_key + ".pub").c_str(), &key), SSH_OK);
        // The identity is taken out and the libssh key freed before the checks, so a failed ASSERT
        // does not skip the free.
        auto identity = identity_of(key);
        ssh_key_free(key);
        ASSERT_TRUE(identity.has_value());
        ASSERT_TRUE(trust(m_store, "127.0.0.1", m_server->port(), *identity).has_value());
    }

    // Logs in with a fixed user and password against the store that start filled in; the test
    // waits for the status itself.
    SshSession connect() {
        SshRequest request;
        request.host = "127.0.0.1";
        request.port = m_server->port();
        request.user = "tester";
        request.known_hosts = m_store;
        request.credentials = PasswordCredentials{"anything"};
        auto session = SshSession::spawn(std::move(request));
        EXPECT_TRUE(session.has_value());
        return std::move(*session);
    }

    test_support::TempDir m_temp;
    std::string m_store = m_temp.file("store/known-hosts.json");
    std::unique_ptr<ssh_test::ScriptedServer> m_server;
};

TEST_F(Scripted, StandardErrorIsShownAndOnlyTheCloseEndsTheSession) {
    ASSERT_NO_FATAL_FAILURE(start());
    SshSession session = connect();
    ASSERT_EQ(ssh_test::wait_status(session, WorkerStatus::Kind::Connected).kind, WorkerStatus::Kind::Connected)
        << session.status().message;
    // The client asked for a PTY of type xterm-256color and size 80x24, as the server recorded it.
    EXPECT_EQ(m_server->pty_request(), "xterm-256color 80x24");

    // The exit status came between the two lines: the session goes on.
    ASSERT_TRUE(ssh_test::wait_for(session, [&] { return ssh_test::screen_contains(session, "err-2"); }))
        << ssh_test::screen_dump(session);
    EXPECT_TRUE(ssh_test::screen_contains(session, "out-1"));
    // The exit status arrived before err-2, yet the session stays Connected: only the channel
    // close ends it.
    EXPECT_EQ(session.status().kind, WorkerStatus::Kind::Connected);

    // finish makes the server close. The session then ends cleanly, and output sent after the exit
    // status (after-3) is still on screen.
    m_server->finish();
    EXPECT_TRUE(ssh_test::wait_for(session, [&] { return !session.status().is_live(); }));
    EXPECT_EQ(session.status(), WorkerStatus::ended());
    EXPECT_TRUE(ssh_test::screen_contains(session, "after-3"));
}

TEST_F(Scripted, RefusedPtyStillOpensTheShell) {
    ssh_test::ScriptedServer::Options options;
    options.refuse_pty = true;
    ASSERT_NO_FATAL_FAILURE(start(options));
    SshSession session = connect();
    ASSERT_EQ(ssh_test::wait_status(session, WorkerStatus::Kind::Connected).kind, WorkerStatus::Kind::Connected)
        << session.status().message;
    EXPECT_TRUE(m_server->shell_started());
    // No PTY request is recorded when the server refuses it, yet the shell starts and its output
    // arrives.
    EXPECT_EQ(m_server->pty_request(), "");
    EXPECT_TRUE(ssh_test::wait_for(session, [&] { return ssh_test::screen_contains(session, "err-2"); }))
        << ssh_test::screen_dump(session);
}

TEST_F(Scripted, DroppingTheHandleEndsTheSessionWhileAWriteWaitsForTheWindow) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Both are declared outside the block so they outlive the session destroyed at its closing
    // brace.
    auto status = std::optional<support::Cell<WorkerStatus>>();
    std::optional<support::Receiver<Acknowledgement>> stuck;
    {
        SshSession session = connect();
        ASSERT_EQ(ssh_test::wait_status(session, WorkerStatus::Kind::Connected).kind, WorkerStatus::Kind::Connected)
            << session.status().message;
        status = session.status_cell();
        // The server reads nothing, so these writes outgrow its channel window and wait there.
        for (int i = 0; i < 4; ++i) {
            // Four writes, each of the largest allowed size; stuck keeps only the last
            // acknowledgement.
            auto acknowledgement = session.send_acknowledged(std::string(SshSession::kMaxInputBytes, 'x'));
            ASSERT_TRUE(acknowledgement.has_value()) << acknowledgement.error();
            stuck = std::move(*acknowledgement);
        }
    }
    // The server still holds its window closed: only the dropped handle can end the session.
    EXPECT_TRUE(test_support::wait_until([&] { return !status->get().is_live(); }, std::chrono::seconds(20)))
        << "the session stayed " << support::worker_status_name(status->get().kind);
    EXPECT_EQ(status->get(), WorkerStatus::ended());
    Acknowledgement answer;
    // Waits until the receiver is no longer empty. Closed, rather than a value, shows that the
    // last write was dropped with the session and never completed.
    EXPECT_TRUE(test_support::wait_until([&] { return stuck->try_receive(answer) != support::TryReceiveStatus::Empty; }));
    EXPECT_EQ(stuck->try_receive(answer), support::TryReceiveStatus::Closed) << "the last write never completed";
}

} // namespace
} // namespace remote::ssh
