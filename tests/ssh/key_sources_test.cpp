// Public-key login from every source, in order, against a real sshd: REMOTE_SSH_KEY, the
// IdentityFile lines, the SSH agent, the default keys, and a server that hangs up on too many.

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include "SshTestSupport.h"
#include "SshdLogin.h"
#include "ssh/PublicKeyLogin.h"
#include "ssh/SshTarget.h"

namespace remote::ssh {
namespace {

using support::WorkerStatus;

// Each test gets a fresh temporary folder, a trust store inside it and a running sshd. The tests
// log in without any trust step of their own, so they depend on start, given the store path,
// leaving this server's key trusted there.
class KeySources : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs
        // against a server that did not start.
        ASSERT_TRUE(m_server.start(m_temp, "sshd", m_store, &why_not)) << "sshd could not start: " << why_not;
    }

    // Builds a key-sources request aimed at this fixture's server and store; tests then overwrite
    // single fields such as identity_files, host or port.
    SshRequest request(PublicKeyCredentials credentials) const {
        return ssh_test::key_sources_request(m_server.port(), m_store, std::move(credentials));
    }

    // Members are initialised in declaration order, so m_temp must stay above m_store: m_store's
    // initialiser already calls m_temp.file.
    test_support::TempDir m_temp;
    std::string m_store = m_temp.file("known-hosts.json");
    ssh_test::TrustedSshd m_server;
};

TEST_F(KeySources, AgentKeysLogIn) {
    ssh_test::TestAgent agent;
    std::string why_not;
    ASSERT_TRUE(agent.start(m_temp, &why_not)) << why_not;
    const std::string key = m_temp.file("agent_key");
    ASSERT_TRUE(m_server.authorize_new_key(key));
    // The key is authorised on the server and loaded into the agent before the file is unlinked,
    // because both steps read it from disk.
    ASSERT_TRUE(agent.add(key));
    ::unlink(key.c_str()); // only the agent holds it now

    PublicKeyCredentials credentials;
    // Only the agent socket is set and there are no default keys, so a successful login can only
    // have come from the agent.
    credentials.agent_socket = agent.socket();
    std::optional<SshSession> session;
    const auto status = ssh_test::spawn_and_wait(session, request(credentials));
    ASSERT_EQ(status.kind, WorkerStatus::Kind::Connected) << status.message;
    // The shell has to evaluate $((40+2)) to print agent-42; the typed command itself never
    // contains that text, so a match proves the remote shell ran it.
    ASSERT_TRUE(session->send("echo agent-$((40+2))\r").has_value());
    EXPECT_TRUE(
        ssh_test::wait_for(*session, [&] { return ssh_test::screen_contains(*session, "agent-42"); }));
}

// An encrypted IdentityFile key asks through the hook; the answer opens it, a declined one skips
// it and the sources after it are still tried.
TEST_F(KeySources, EncryptedIdentityFileAsksThroughTheHook) {
    // The same passphrase is used to make the locked key and as the answer in the "answered" case
    // below.
    const std::string locked = m_temp.file("locked_key");
    ASSERT_TRUE(m_server.authorize_new_key(locked, "open sesame"));
    const std::string plain = m_temp.file("plain_key");
    // The plain key is also authorised, so the case that falls through to the default key can
    // still log in.
    ASSERT_TRUE(m_server.authorize_new_key(plain));
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        bool with_default_key;
        WorkerStatus::Kind expected;
        std::string message;
    };
    // A std::nullopt answer stands for a declined prompt; with_default_key decides whether any
    // source is left after the locked key.
    const Case kCases[] = {
        {"answered", std::string("open sesame"), false, WorkerStatus::Kind::Connected, ""},
        {"declined, then the default key", std::nullopt, true, WorkerStatus::Kind::Connected, ""},
        {"declined, nothing after", std::nullopt, false, WorkerStatus::Kind::Failed,
         "Authentication failed; skipped " + locked + ": no passphrase given"},
        {"wrong", std::string("nope"), false, WorkerStatus::Kind::Failed,
         "Authentication failed; skipped " + locked + ": the passphrase is wrong or the key is damaged"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PublicKeyCredentials credentials;
        if (c.with_default_key) {
            credentials.default_keys = {plain};
        }
        SshRequest r = request(credentials);
        // The absent key comes first and has no file; the hook must not be asked for it, so each
        // case expects the ask list to hold the locked key alone.
        r.identity_files = {m_temp.file("absent_key"), locked};
        // The list sits behind a shared_ptr because the request, and the hook copied into it, is
        // moved into spawn_and_wait, while the test still reads the list afterwards.
        auto asked = std::make_shared<std::vector<std::string>>();
        r.ask_passphrase = [asked,
                            answer = c.answer](const std::string& path,
                                               const std::string&) -> std::optional<credentials::SecretText> {
            asked->push_back(path);
            if (!answer) {
                return std::nullopt;
            }
            return credentials::SecretText::copy_of(*answer);
        };
        std::optional<SshSession> session;
        const auto status = ssh_test::spawn_and_wait(session, std::move(r));
        EXPECT_EQ(status.kind, c.expected) << status.message;
        EXPECT_EQ(status.message, c.message);
        // Even the "wrong" case is asked only once: a bad passphrase skips the key and is not
        // asked for again.
        EXPECT_EQ(*asked, std::vector<std::string>{locked}) << "asked once, for the encrypted key only";
    }
}

TEST_F(KeySources, ServerHangingUpAfterTooManyKeysSaysWhichToName) {
    // sshd's default limit is six attempts; seven refused keys come before the right one.
    PublicKeyCredentials credentials;
    std::vector<std::string> wrong;
    // These seven keys are generated but never authorised, so the server refuses each one it is
    // offered.
    for (int i = 0; i < 7; ++i) {
        wrong.push_back(m_temp.file("wrong_" + std::to_string(i)));
        ASSERT_TRUE(test_support::make_ssh_key(wrong.back(), "ed25519"));
    }
    const std::string right = m_temp.file("right_key");
    ASSERT_TRUE(m_server.authorize_new_key(right));
    // The right key is only a default key, and the seven identity files are offered ahead of it,
    // so the server hangs up before it is reached.
    credentials.default_keys = {right};
    SshRequest r = request(credentials);
    r.identity_files = wrong;
    std::optional<SshSession> session;
    const auto status = ssh_test::spawn_and_wait(session, std::move(r));
    ASSERT_EQ(status.kind, WorkerStatus::Kind::Failed);
    // rfind with a start position of 0 can match only at the very beginning, so comparing the
    // result with 0 checks that the message starts with this sentence.
    EXPECT_EQ(status.message.rfind("The SSH server closed the connection after too many login attempts", 0),
              0U)
        << status.message;
    EXPECT_NE(status.message.find("IdentityFile in ~/.ssh/config or with REMOTE_SSH_KEY"), std::string::npos);
}

TEST_F(KeySources, RemoteSshKeyComesFirst) {
    // The named key is the right one; the wrong ones after it are never offered, so a server
    // with a low limit is not provoked.
    const std::string right = m_temp.file("named_key");
    ASSERT_TRUE(m_server.authorize_new_key(right));
    PublicKeyCredentials credentials;
    credentials.key = right;
    SshRequest r = request(credentials);
    // These identity files are never created. Success shows that the login ended on the named key
    // without needing anything listed after it.
    for (int i = 0; i < 7; ++i) {
        r.identity_files.push_back(m_temp.file("never_" + std::to_string(i)));
    }
    std::optional<SshSession> session;
    const auto status = ssh_test::spawn_and_wait(session, std::move(r));
    EXPECT_EQ(status.kind, WorkerStatus::Kind::Connected) << status.message;
}

// A profile that names only an alias reaches the server through a ~/.ssh/config in a home
// folder of the test's own: address, port, user and key all come from the file.
TEST_F(KeySources, AnAliasInTheUsersConfigLogsIn) {
    const std::string home = m_temp.file("home");
    // The mkdir calls are checked against 0, so a folder left over from an earlier run fails the
    // test here.
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home + "/.ssh").c_str(), 0700), 0);
    ASSERT_TRUE(m_server.authorize_new_key(home + "/.ssh/alias_key"));
    test_support::write_file(home + "/.ssh/config",
                             "Host other\n    Port 1\n"
                             "Host my-box\n    HostName 127.0.0.1\n    Port " +
                                 std::to_string(m_server.port()) + "\n    User " +
                                 test_support::current_user_name() +
                                 "\n    IdentityFile ~/.ssh/alias_key\n    ConnectTimeout soon\n",
                             0600);
    // env lives to the end of the test, so HOME stays pointed at the test's home folder both while
    // the alias is resolved and while the login runs.
    ssh_test::ScopedEnv env;
    env.set("HOME", home);
    const ResolvedTarget resolved = resolve_from_user_config("my-box", 22, "");
    EXPECT_EQ(resolved.target.host, "127.0.0.1");
    // The file's Port wins over the 22 passed in: the resolved port is the server's port.
    EXPECT_EQ(resolved.target.port, m_server.port());
    // Empty credentials: the only key source left is the IdentityFile path taken from the config.
    SshRequest r = request(PublicKeyCredentials{});
    r.host = resolved.target.host;
    r.port = resolved.target.port;
    r.user = resolved.target.user;
    r.identity_files = resolved.target.identity_files;
    r.notes = resolved.notes;
    std::optional<SshSession> session;
    const auto status = ssh_test::spawn_and_wait(session, std::move(r));
    ASSERT_EQ(status.kind, WorkerStatus::Kind::Connected) << status.message;
    ASSERT_TRUE(session->send("echo alias-$((5*5))\r").has_value());
    EXPECT_TRUE(
        ssh_test::wait_for(*session, [&] { return ssh_test::screen_contains(*session, "alias-25"); }));
    // The invalid ConnectTimeout line is skipped with this note and does not stop the rest of the
    // block from being used.
    const std::vector<std::string> notes = {
        "~/.ssh/config line 8: ConnectTimeout needs a number of seconds from 1 to 3600; line skipped"};
    EXPECT_EQ(resolved.notes, notes);
}

} // namespace
} // namespace remote::ssh
