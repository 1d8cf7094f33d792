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

TEST(ScriptedServer, StandardErrorIsShownAndOnlyTheCloseEndsTheSession) {
    test_support::TempDir temp;
    const std::string host_key = temp.file("host");
    ASSERT_TRUE(test_support::make_ssh_key(host_key, "ed25519"));
    ssh_test::ScriptedServer server(host_key);
    ASSERT_EQ(server.error(), "");
    ::mkdir(temp.file("store").c_str(), 0700);
    const std::string store = temp.file("store/known-hosts.json");
    ssh_key key = nullptr;
    ASSERT_EQ(ssh_pki_import_pubkey_file((host_key + ".pub").c_str(), &key), SSH_OK);
    auto identity = identity_of(key);
    ssh_key_free(key);
    ASSERT_TRUE(identity.has_value());
    ASSERT_TRUE(trust(store, "127.0.0.1", server.port(), *identity).has_value());

    SshRequest request;
    request.host = "127.0.0.1";
    request.port = server.port();
    request.user = "tester";
    request.known_hosts = store;
    request.credentials = PasswordCredentials{"anything"};
    auto session = SshSession::spawn(std::move(request));
    ASSERT_TRUE(session.has_value());
    ASSERT_EQ(ssh_test::wait_settled(*session).kind, WorkerStatus::Kind::Connected) << session->status().message;
    EXPECT_EQ(server.pty_request(), "xterm-256color 80x24");

    // The exit status came between the two lines: the session goes on.
    ASSERT_TRUE(ssh_test::wait_for(*session, [&] { return ssh_test::screen_contains(*session, "err-2"); }))
        << ssh_test::screen_dump(*session);
    EXPECT_TRUE(ssh_test::screen_contains(*session, "out-1"));
    EXPECT_EQ(session->status().kind, WorkerStatus::Kind::Connected);

    server.finish();
    EXPECT_TRUE(ssh_test::wait_for(*session, [&] { return !session->status().is_live(); }));
    EXPECT_EQ(session->status(), WorkerStatus::ended());
    EXPECT_TRUE(ssh_test::screen_contains(*session, "after-3"));
}

} // namespace
} // namespace remote::ssh
