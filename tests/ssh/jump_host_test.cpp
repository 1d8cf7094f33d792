// ProxyJump through a second real sshd: each server's key is asked about and pinned under its
// own address and port, each logs in the same way, and the shell on the target works.

#include <gtest/gtest.h>

#include "SshTestSupport.h"
#include "SshdLogin.h"
#include "ssh/TrustStore.h"

namespace remote::ssh {
namespace {

using support::WorkerStatus;

TEST(JumpHost, EachServerIsPinnedUnderItsOwnAddressThenTheShellRuns) {
    test_support::TempDir temp;
    const std::string store = temp.file("known-hosts.json");
    ssh_test::TrustedSshd jump;
    ssh_test::TrustedSshd target;
    std::string why_not;
    test_support::Sshd::Options forwarding;
    forwarding.tcp_forwarding = true;
    ASSERT_TRUE(jump.start(temp, "jump", store, &why_not, false, forwarding))
        << "sshd could not start: " << why_not;
    ASSERT_TRUE(target.start(temp, "target", store, &why_not, false)) << "sshd could not start: " << why_not;
    const std::string key = temp.file("client_key");
    ASSERT_TRUE(jump.authorize_new_key(key));
    target.sshd().authorize(key + ".pub");

    auto request = [&] {
        PublicKeyCredentials credentials;
        credentials.default_keys = {key};
        SshRequest r = ssh_test::key_sources_request(target.port(), store, credentials);
        r.jumps = {SshEndpoint{"127.0.0.1", jump.port(), test_support::current_user_name(), {}}};
        return r;
    };
    // First the jump host, then the target: each unknown key stops the attempt and names its
    // own server, and trusting it pins exactly that address and port.
    for (auto* server : {&jump, &target}) {
        SCOPED_TRACE(server == &jump ? "jump host" : "target");
        std::optional<SshSession> session;
        const auto status = ssh_test::spawn_and_wait(session, request());
        ASSERT_EQ(status.kind, WorkerStatus::Kind::Failed);
        SCOPED_TRACE(status.message);
        const auto check = session->host_key_status();
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ(*check, HostKeyCheck::needs_trust(server->identity()).about("127.0.0.1", server->port()));
        EXPECT_NE(status.message.find("127.0.0.1:" + std::to_string(server->port())), std::string::npos)
            << status.message;
        ASSERT_TRUE(trust(store, check->host, check->port, check->observed).has_value());
    }
    std::optional<SshSession> session;
    const auto status = ssh_test::spawn_and_wait(session, request());
    ASSERT_EQ(status.kind, WorkerStatus::Kind::Connected) << status.message;
    ASSERT_TRUE(session->send("echo through-$((20+3)) $SSH_CONNECTION\r").has_value());
    EXPECT_TRUE(ssh_test::wait_for(*session, [&] {
        return ssh_test::screen_contains(*session, "through-23");
    })) << ssh_test::screen_dump(*session);
    // The target saw the connection come from the jump host's side, not from this client.
    EXPECT_TRUE(ssh_test::screen_contains(*session, std::to_string(target.port())));
    EXPECT_NE(jump.sshd().log().find("direct-tcpip"), std::string::npos)
        << "the jump host opened the channel";
}

} // namespace
} // namespace remote::ssh
