// Password login whose secrets come from the window's questions and the desktop keyring, against
// a real sshd and a real Secret Service on a private session bus.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <thread>

#include <libssh/libssh.h>

#include "KeyringDaemon.h"
#include "SshTestSupport.h"
#include "credentials/SecretLink.h"
#include "fixtures/MissingPeer.h"
#include "fixtures/Sshd.h"
#include "ssh/HostKeyFingerprint.h"
#include "ssh/SshSession.h"
#include "ssh/TrustStore.h"

namespace remote::ssh {
namespace {

using credentials::AskedQuestion;
using credentials::CredentialAnswer;
using credentials::Keyring;
using credentials::SecretKind;
using credentials::SecretText;
using support::WorkerStatus;
using test_support::Sshd;

constexpr const char* kHost = "127.0.0.1";

CredentialAnswer answer_of(std::string text, bool remember = false) {
    CredentialAnswer answer;
    answer.responses.push_back(SecretText::take(text));
    answer.remember = remember;
    return answer;
}

class InteractiveLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(m_store_dir.c_str(), 0700);
        std::string why;
        if (ssh_test::KeyringDaemon::shared(&why) == nullptr) {
            REMOTE_MISSING_PEER(why);
        }
        m_sshd = Sshd::start(m_temp.path(),
                             Sshd::Options{"ed25519", 0, m_password, REMOTE_SSH_PASSWORD_SHIM, ""}, &why);
        ASSERT_NE(m_sshd, nullptr) << "sshd could not start: " << why;
        ssh_key key = nullptr;
        ASSERT_EQ(ssh_pki_import_pubkey_file(m_sshd->host_public_key_path().c_str(), &key), SSH_OK);
        auto identity = identity_of(key);
        ssh_key_free(key);
        ASSERT_TRUE(identity.has_value());
        ASSERT_TRUE(trust(m_store, kHost, m_sshd->port(), *identity).has_value());
        m_scope = {"conn-" + std::to_string(::getpid()), "Test box", kHost, m_sshd->port(),
                   test_support::current_user_name()};
    }

    // A session asking through a fresh question queue, whose UI end the test holds.
    SshSession spawn(std::chrono::milliseconds limit = credentials::kAnswerLimit) {
        auto link = credentials::make_secret_link(m_scope, {}, true, limit);
        SshRequest request;
        request.host = kHost;
        request.port = m_sshd->port();
        request.user = m_scope.user;
        request.known_hosts = m_store;
        request.credentials = InteractiveCredentials{};
        request.secrets = link.source;
        m_questions.emplace(std::move(link.questions));
        auto session = SshSession::spawn(std::move(request));
        EXPECT_TRUE(session.has_value());
        return std::move(*session);
    }

    // The next question the worker asks, or nothing once the session is no longer connecting.
    std::optional<AskedQuestion> next_question(SshSession& session) {
        std::optional<AskedQuestion> asked;
        test_support::wait_until(
            [&] {
                session.drain_output();
                AskedQuestion out{{}, credentials::make_answer_pair().first};
                if (m_questions->try_receive(out) == support::TryReceiveStatus::Received) {
                    asked.emplace(std::move(out));
                    return true;
                }
                return session.status().kind != WorkerStatus::Kind::Connecting;
            },
            std::chrono::seconds(30));
        return asked;
    }

    std::optional<std::string> kept() const {
        auto found = Keyring::lookup(m_scope, SecretKind::SshPassword);
        EXPECT_TRUE(found.has_value()) << found.error();
        if (!found || !*found) {
            return std::nullopt;
        }
        return std::string((*found)->view());
    }

    test_support::TempDir m_temp;
    std::string m_store_dir = m_temp.file("store");
    std::string m_store = m_store_dir + "/known-hosts.json";
    std::string m_password = "pw-" + std::to_string(::getpid());
    std::unique_ptr<Sshd> m_sshd;
    credentials::SecretScope m_scope;
    std::optional<support::Receiver<AskedQuestion>> m_questions;
};

TEST_F(InteractiveLogin, AskedPasswordIsKeptOnlyAfterItWorkedAndNotAskedAgain) {
    SshSession session = spawn();
    auto first = next_question(session);
    ASSERT_TRUE(first.has_value()) << session.status().message;
    EXPECT_EQ(first->question.kind, SecretKind::SshPassword);
    EXPECT_EQ(first->question.server, std::string(kHost) + ":" + std::to_string(m_sshd->port()));
    EXPECT_TRUE(first->question.refusal.empty());
    EXPECT_TRUE(first->question.keyring_available) << first->question.keyring_missing;
    ASSERT_EQ(first->question.prompts.size(), 1U);
    EXPECT_FALSE(first->question.prompts.front().echo);

    // A wrong password, even with "remember" on, is asked for again and never kept.
    first->reply.answer(answer_of("not-" + m_password, true));
    auto second = next_question(session);
    ASSERT_TRUE(second.has_value()) << session.status().message;
    EXPECT_FALSE(second->question.refusal.empty());
    EXPECT_EQ(kept(), std::nullopt);

    second->reply.answer(answer_of(m_password, true));
    EXPECT_EQ(ssh_test::wait_status(session, WorkerStatus::Kind::Connected).kind,
              WorkerStatus::Kind::Connected);
    EXPECT_EQ(kept(), m_password);
    EXPECT_EQ(m_sshd->log().find(m_password), std::string::npos);

    // The next connection takes the kept password and asks nothing.
    SshSession again = spawn();
    EXPECT_EQ(ssh_test::wait_status(again, WorkerStatus::Kind::Connected).kind,
              WorkerStatus::Kind::Connected);
    AskedQuestion none{{}, credentials::make_answer_pair().first};
    EXPECT_EQ(m_questions->try_receive(none), support::TryReceiveStatus::Empty);

    // A kept password the server refuses is asked for again and the new one replaces it.
    std::string stale = "stale-" + m_password;
    ASSERT_TRUE(Keyring::store(m_scope, SecretKind::SshPassword, SecretText::take(stale)).has_value());
    SshSession replaced = spawn();
    auto asked = next_question(replaced);
    ASSERT_TRUE(asked.has_value()) << replaced.status().message;
    EXPECT_FALSE(asked->question.refusal.empty());
    asked->reply.answer(answer_of(m_password, true));
    EXPECT_EQ(ssh_test::wait_status(replaced, WorkerStatus::Kind::Connected).kind,
              WorkerStatus::Kind::Connected);
    EXPECT_EQ(kept(), m_password);

    // An item given for another port (or host, or user) is not offered to this profile.
    auto moved = m_scope;
    moved.port = static_cast<std::uint16_t>(m_scope.port + 1);
    auto other = Keyring::lookup(moved, SecretKind::SshPassword);
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->has_value());

    ASSERT_TRUE(Keyring::forget(m_scope.connection_id).has_value());
    EXPECT_EQ(kept(), std::nullopt);
}

TEST_F(InteractiveLogin, CancelUnansweredAndDroppedQuestionsEndTheAttempt) {
    {
        SshSession session = spawn();
        auto asked = next_question(session);
        ASSERT_TRUE(asked.has_value());
        asked->reply.cancel();
        EXPECT_EQ(ssh_test::wait_status(session, WorkerStatus::Kind::Failed),
                  WorkerStatus::failed(credentials::kCancelled));
    }
    {
        // Nobody answers within the (shortened) limit.
        SshSession session = spawn(std::chrono::milliseconds(200));
        EXPECT_EQ(ssh_test::wait_status(session, WorkerStatus::Kind::Failed),
                  WorkerStatus::failed(credentials::kUnanswered));
    }
    {
        // The window lets go of the question: the worker's wait ends at once, long before the
        // five-minute limit, which would outlast the test's own time-out.
        SshSession session = spawn();
        auto asked = next_question(session);
        ASSERT_TRUE(asked.has_value());
        asked.reset();
        EXPECT_EQ(ssh_test::wait_status(session, WorkerStatus::Kind::Failed),
                  WorkerStatus::failed(credentials::kCancelled));
    }
    EXPECT_EQ(kept(), std::nullopt);
}

TEST(PassphraseHook, AsksThroughTheQueueAndHandsBackTheAnswerOrNothing) {
    auto link = credentials::make_secret_link({"c", "Box", kHost, 22, "me"}, {}, false);
    auto hook = credentials::passphrase_hook(link.source, "127.0.0.1:22");
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "answered");
        std::optional<SecretText> got;
        std::thread worker([&] { got = hook("/keys/id_ed25519", cancel ? "" : "wrong passphrase"); });
        auto asked = link.questions.receive();
        ASSERT_TRUE(asked.has_value());
        EXPECT_EQ(asked->question.kind, SecretKind::SshKeyPassphrase);
        EXPECT_EQ(asked->question.key_path, "/keys/id_ed25519");
        EXPECT_EQ(asked->question.server, "127.0.0.1:22");
        EXPECT_EQ(asked->question.refusal, cancel ? "" : "wrong passphrase");
        EXPECT_FALSE(asked->question.keyring_available);
        if (cancel) {
            asked->reply.cancel();
        } else {
            asked->reply.answer(answer_of("open sesame"));
        }
        worker.join();
        EXPECT_EQ(got.has_value(), !cancel);
        if (got) {
            EXPECT_EQ(got->view(), "open sesame");
        }
    }
}

TEST(SecretSourceRounds, APasswordRoundIsKeptWhenALaterRoundAsksForACode) {
    std::string why;
    if (ssh_test::KeyringDaemon::shared(&why) == nullptr) {
        REMOTE_MISSING_PEER(why);
    }
    const credentials::SecretScope scope{"rounds-" + std::to_string(::getpid()), "Two factor", kHost, 2222,
                                         "me"};
    auto link = credentials::make_secret_link(scope, {}, true);
    std::thread window([&] {
        for (const char* text : {"account-pw", "123456"}) {
            auto asked = link.questions.receive();
            if (!asked) {
                return;
            }
            asked->reply.answer(answer_of(text, true));
        }
    });
    credentials::CredentialQuestion password;
    password.kind = SecretKind::SshKeyboardInteractive;
    password.prompts.push_back({"Password: ", false});
    credentials::CredentialQuestion code = password;
    code.prompts = {{"Verification code: ", true}};
    ASSERT_TRUE(link.source->answer(password).has_value());
    ASSERT_TRUE(link.source->answer(code).has_value());
    window.join();
    link.source->worked();
    auto kept = Keyring::lookup(scope, SecretKind::SshPassword);
    ASSERT_TRUE(kept.has_value()) << kept.error();
    ASSERT_TRUE(kept->has_value());
    EXPECT_EQ((*kept)->view(), "account-pw");
    ASSERT_TRUE(Keyring::forget(scope.connection_id).has_value());
}

// A local account with a password, made for one test and removed after it: keyboard-interactive
// login goes through PAM, which only knows real accounts. Needs root.
class ThrowawayUser {
  public:
    ThrowawayUser()
        : m_name(fmt::format("rkbd{}", ::getpid())), m_password(fmt::format("kbd-{}-pw", ::getpid())) {}
    ~ThrowawayUser() {
        if (m_made) {
            run_retrying({"userdel", "-f", m_name});
        }
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    /// Makes the account; the reason when it cannot be made.
    std::optional<std::string> make() {
        if (::geteuid() != 0) {
            return "keyboard-interactive login through PAM needs a throwaway account, and only root can make "
                   "one";
        }
        if (!run_retrying({"useradd", "-M", "-N", "-s", "/bin/sh", m_name})) {
            return "useradd failed";
        }
        m_made = true;
        if (!run_retrying(
                {"/bin/sh", "-c", "printf '%s:%s\\n' \"$0\" \"$1\" | chpasswd", m_name, m_password})) {
            return "chpasswd failed";
        }
        return std::nullopt;
    }
    [[nodiscard]] const std::string& name() const { return m_name; }
    [[nodiscard]] const std::string& password() const { return m_password; }

  private:
    // Tests running side by side may hold the account files' lock for a moment.
    static bool run_retrying(const std::vector<std::string>& argv) {
        return test_support::wait_until([&] { return test_support::run_command(argv) == 0; });
    }

    std::string m_name;
    std::string m_password;
    bool m_made = false;
};

TEST_F(InteractiveLogin, KeyboardInteractiveRoundsAreAskedWithTheServersPrompts) {
    ThrowawayUser user;
    if (auto why = user.make()) {
        REMOTE_MISSING_PEER(*why);
    }
    std::string why;
    Sshd::Options options;
    options.keyboard_interactive = true;
    m_sshd = Sshd::start(m_temp.path(), options, &why);
    ASSERT_NE(m_sshd, nullptr) << "sshd could not start: " << why;
    ssh_key key = nullptr;
    ASSERT_EQ(ssh_pki_import_pubkey_file(m_sshd->host_public_key_path().c_str(), &key), SSH_OK);
    auto identity = identity_of(key);
    ssh_key_free(key);
    ASSERT_TRUE(identity.has_value());
    ASSERT_TRUE(trust(m_store, kHost, m_sshd->port(), *identity).has_value());
    m_scope.port = m_sshd->port();
    m_scope.user = user.name();

    SshSession session = spawn();
    auto first = next_question(session);
    ASSERT_TRUE(first.has_value()) << session.status().message << m_sshd->log();
    EXPECT_EQ(first->question.kind, SecretKind::SshKeyboardInteractive);
    ASSERT_EQ(first->question.prompts.size(), 1U);
    EXPECT_NE(first->question.prompts.front().text.find("assword"), std::string::npos);
    EXPECT_FALSE(first->question.prompts.front().echo);
    first->reply.answer(answer_of("not-" + user.password(), true));

    auto second = next_question(session);
    ASSERT_TRUE(second.has_value()) << session.status().message;
    EXPECT_FALSE(second->question.refusal.empty());
    EXPECT_EQ(kept(), std::nullopt);
    second->reply.answer(answer_of(user.password(), true));
    const auto status = ssh_test::wait_status(session, WorkerStatus::Kind::Connected);
    ASSERT_EQ(status.kind, WorkerStatus::Kind::Connected) << status.message << m_sshd->log();
    ASSERT_TRUE(session.send("echo kbd-$((20+22))\r").has_value());
    EXPECT_TRUE(ssh_test::wait_for(session, [&] { return ssh_test::screen_contains(session, "kbd-42"); }));
    EXPECT_EQ(kept(), user.password());

    // The kept password answers the next connection's round.
    SshSession again = spawn();
    EXPECT_EQ(ssh_test::wait_status(again, WorkerStatus::Kind::Connected).kind,
              WorkerStatus::Kind::Connected);
    ASSERT_TRUE(Keyring::forget(m_scope.connection_id).has_value());
    // The account goes only once nothing runs as it any more.
    m_sshd->stop();
}

} // namespace
} // namespace remote::ssh
