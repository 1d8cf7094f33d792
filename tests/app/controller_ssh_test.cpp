// The session controller with real SSH sessions against a test OpenSSH sshd: trust by typed
// operation and by confirmation, text with acknowledgement, and forgetting a changed key.

#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <functional>
#include <optional>

#include "ControllerFixture.h"
#include "actions/RemoteOperation.h"
#include "credentials/AnswerSlot.h"
#include "fixtures/Sshd.h"
#include "platform/ui/RecordingScene.h"
#include "platform/ui/TextRenderer.h"
#include "ssh/HostKeyFingerprint.h"
#include "ssh/TrustStore.h"
#include <unistd.h>

namespace app_test {
namespace {

using remote::actions::AuthMethod;
using remote::actions::ConnectionKind;
using remote::actions::ConnectionProfile;
using support::WorkerStatus;
namespace op = pemu_ui::op;
using Kind = WorkerStatus::Kind;

// Two request ids let a test begin a second operation while the first is still unanswered.
constexpr pemu_ui::RequestId kRequest{7};
constexpr pemu_ui::RequestId kSecondRequest{8};

class ControllerSsh : public ControllerFixture {
protected:
    // reset() destroys any running server before the new one starts. The client's public key is
    // then authorised so that public-key logins succeed.
    void start_sshd(const std::string& host_key_type) {
        m_sshd.reset();
        test_support::Sshd::Options options;
        options.host_key_type = host_key_type;
        std::string why_not;
        m_sshd = test_support::Sshd::start(m_temp.path(), options, &why_not);
        // A server that cannot start fails the test with the reason, never skips it.
        ASSERT_NE(m_sshd, nullptr) << "sshd could not start: " << why_not;
        m_sshd->authorize(m_key + ".pub");
    }

    // The client key lives in the temporary directory and its path is exported through
    // REMOTE_SSH_KEY. ASSERT_NO_FATAL_FAILURE is needed because a failing ASSERT inside start_sshd
    // only returns from that helper.
    void SetUp() override {
        m_key = m_temp.file("client_ed25519");
        ASSERT_TRUE(test_support::make_ssh_key(m_key, "ed25519"));
        m_key_env = std::make_unique<ScopedEnv>("REMOTE_SSH_KEY", m_key.c_str());
        ASSERT_NO_FATAL_FAILURE(start_sshd("ed25519"));
    }

    ConnectionProfile ssh_profile() const {
        // The profile points at the loopback address on the port that the test server reports.
        auto p = profile(ConnectionKind::Ssh, "127.0.0.1", m_sshd->port());
        p.auth = AuthMethod::PublicKey;
        p.user = test_support::current_user_name();
        return p;
    }

    // The identity is computed from the server's own public host-key file, which is the expected
    // value for trust checks. The EXPECT records a failed import, and value_or still lets the
    // helper return.
    remote::ssh::HostKeyIdentity server_identity() const {
        ssh_key key = nullptr;
        EXPECT_EQ(ssh_pki_import_pubkey_file(m_sshd->host_public_key_path().c_str(), &key), SSH_OK);
        auto identity = remote::ssh::identity_of(key);
        ssh_key_free(key);
        return identity.value_or(remote::ssh::HostKeyIdentity{});
    }

    // Polls without waiting until the outcome is anything but NothingYet. The wait_for result is
    // ignored, so a timeout returns the last NothingYet and the caller's checks fail.
    pemu_ui::PollOutcome poll_until_answered(const pemu_ui::RequestId& request) {
        pemu_ui::PollOutcome polled = op::NothingYet{};
        wait_for([&] {
            polled = controller().poll(request, false);
            return !std::holds_alternative<op::NothingYet>(polled);
        });
        return polled;
    }

    /// Lays the window out and paints it once, so its tree carries the painted bounds.
    void paint() {
        // Lays the window out at 1280 by 800 and scale 1.0, so that painted bounds and command
        // regions exist to compare.
        m_app->apply_layout({0, 0, 1280, 800}, 1.0);
        pemu_ui::RecordingScene scene;
        m_app->paint(scene, m_text);
        // The repaint flag is cleared so that painting during a query does not count as a change
        // made by the test.
        m_app->clear_repaint();
    }
    /// The node with `id` in the window's tree, painted just before.
    std::optional<pemu_ui::AccessNode> node(const std::string& id) {
        paint();
        std::optional<pemu_ui::AccessNode> found;
        // A std::function is used because a lambda cannot call itself by name. The !found check
        // keeps the first match in pre-order.
        const std::function<void(const pemu_ui::AccessNode&)> walk = [&](const pemu_ui::AccessNode& n) {
            if (n.id == id && !found) {
                found = n;
            }
            for (const auto& child : n.children) {
                walk(child);
            }
        };
        walk(*m_app->accessibility_node());
        return found;
    }
    /// The first region of the last paint carrying `command`.
    std::optional<pemu_ui::Rect> region(const remote::app::UiCommand& command) const {
        // These are the regions from the most recent paint, so call paint() or node() first.
        for (const auto& r : m_app->shell().regions().regions()) {
            if (r.command == command) {
                return r.rect;
            }
        }
        return std::nullopt;
    }

    // This is a member initialiser, so live sessions are switched on before SetUp runs.
    ScopedEnv m_live{"REMOTE_LIVE_SESSIONS", "1"};
    pemu_ui::TextRenderer m_text;
    std::string m_key;
    // Held by pointer because the key path exists only once SetUp has created the key.
    std::unique_ptr<ScopedEnv> m_key_env;
    std::unique_ptr<test_support::Sshd> m_sshd;
};

// Without REMOTE_SSH_PASSWORD a password profile asks in the window: the question becomes the
// credential dialog (painted, and in the accessibility tree without the typed text), answers
// given through the tree reach the worker, a wrong one comes back with the refusal, and Cancel
// ends the attempt with the cancelled sentence on the session card.
TEST_F(ControllerSsh, PasswordIsAskedInTheCredentialDialog) {
    // Deriving the password from the process id gives each run its own secret, for example
    // "pw-1234" for process id 1234.
    const std::string password = "pw-" + std::to_string(::getpid());
    test_support::Sshd::Options options;
    options.password = password;
    options.password_shim = REMOTE_SSH_PASSWORD_SHIM;
    std::string why_not;
    // Assigning the unique_ptr destroys the server started in SetUp before this password-enabled
    // one takes its place.
    m_sshd = test_support::Sshd::start(m_temp.path(), options, &why_not);
    ASSERT_NE(m_sshd, nullptr) << "sshd could not start: " << why_not;
    auto ssh = ssh_profile();
    ssh.auth = AuthMethod::Password;
    // The host key is pinned beforehand so that the attempt reaches the password question instead
    // of stopping for trust.
    ASSERT_TRUE(remote::ssh::trust(m_store, ssh.host, ssh.port, server_identity()).has_value());
    make_app({ssh});
    using pemu_ui::SemanticAction;
    using pemu_ui::SemanticActionKind;
    const auto act = [&](const std::string& id, SemanticActionKind kind, std::string value = {}) {
        return m_app->semantic_action(id, SemanticAction{kind, std::move(value)});
    };
    // Questions from the worker appear only when poll_questions is called, so the wait drives it
    // until a prompt is current.
    const auto wait_question = [&] {
        EXPECT_TRUE(wait_for([&] {
            controller().poll_questions();
            return controller().prompts().current_prompt() != nullptr;
        }));
        return controller().prompts().open();
    };
    // The secret is set through the tree, which must show a password field with no value and leave
    // the secret out of the JSON dump. After Connect, the secret field must be empty.
    const auto answer = [&](const std::string& secret) {
        ASSERT_TRUE(act("remote.credential.field", SemanticActionKind::SetValue, secret));
        const auto field = node("remote.credential.field");
        ASSERT_TRUE(field.has_value());
        EXPECT_EQ(field->role, pemu_ui::AccessRole::PasswordField);
        EXPECT_FALSE(field->value.has_value());
        EXPECT_EQ(pemu_ui::access_tree_json(*m_app->accessibility_node()).find(secret), std::string::npos);
        ASSERT_TRUE(act("remote.credential.connect", SemanticActionKind::Activate));
        EXPECT_EQ(m_app->text_fields().secret().text(), "");
    };

    controller().start_connection(ssh.id);
    const auto* asked = wait_question();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->server, "127.0.0.1:" + std::to_string(m_sshd->port()));
    EXPECT_FALSE(asked->keyring_available);
    paint();
    ASSERT_TRUE(region(remote::app::cmd::AnswerCredential{}).has_value());
    ASSERT_TRUE(region(remote::app::cmd::CancelCredential{}).has_value());
    for (const char* id : {"remote.credential.cancel", "remote.credential.connect"}) {
        EXPECT_TRUE(node(id).has_value()) << id;
    }
    // No keyring answers here: the toggle is absent and the dialog says why.
    EXPECT_FALSE(node("remote.credential.remember").has_value());
    ASSERT_FALSE(asked->keyring_missing.empty());
    EXPECT_NE(pemu_ui::access_tree_json(*m_app->accessibility_node()).find(asked->keyring_missing),
              std::string::npos);
    // Nothing behind the dialog can be operated.
    EXPECT_FALSE(act("remote.nav.list", SemanticActionKind::Activate));

    // A wrong answer comes back as a second question that carries a refusal.
    ASSERT_NO_FATAL_FAILURE(answer("not-" + password));
    asked = wait_question();
    ASSERT_NE(asked, nullptr);
    EXPECT_FALSE(asked->refusal.empty());
    ASSERT_NO_FATAL_FAILURE(answer(password));
    // The server log is streamed on failure to show why the login failed.
    ASSERT_EQ(wait_settled().kind, Kind::Connected) << status()->message << m_sshd->log();
    EXPECT_FALSE(node("remote.credential.field").has_value());

    // The second attempt is cancelled with text already typed, and that text must still be wiped.
    controller().start_connection(ssh.id);
    ASSERT_NE(wait_question(), nullptr);
    ASSERT_TRUE(act("remote.credential.field", SemanticActionKind::SetValue, "typed"));
    ASSERT_TRUE(act("remote.credential.cancel", SemanticActionKind::Activate));
    EXPECT_EQ(wait_settled(), WorkerStatus::failed(remote::credentials::kCancelled));
    EXPECT_EQ(m_app->text_fields().secret().text(), "");
}

TEST_F(ControllerSsh, TrustByTypedOperationThenTextIsAcknowledged) {
    auto ssh = ssh_profile();
    make_app({ssh});
    using namespace remote::actions;
    // Connect is accepted, but it fails because the host key is not yet pinned. The check then
    // reports NeedsTrust for the key read from the server's file.
    ASSERT_EQ(controller().begin(kRequest, 1, "remote.operation", encode_operation(Connect{ssh.id})),
              pemu_ui::BeginOutcome(op::Accepted{}));
    auto polled = poll_until_answered(kRequest);
    ASSERT_TRUE(std::holds_alternative<op::Failed>(polled));
    EXPECT_EQ(std::get<op::Failed>(polled).code, "remote.connect_failed");
    auto check = controller().host_key_check(ssh.id);
    ASSERT_TRUE(check.has_value());
    ASSERT_EQ(check->kind, remote::ssh::HostKeyCheck::Kind::NeedsTrust);
    EXPECT_EQ(check->observed, server_identity());

    // A copy of the observed key with a different fingerprint is refused, so only the exact key
    // that was seen can be trusted.
    auto stale = check->observed;
    stale.fingerprint = "SHA256:stale";
    EXPECT_EQ(controller().perform(1, "remote.operation", encode_operation(TrustSshHostKey{ssh.id, stale})),
              pemu_ui::PerformOutcome(op::Error{"the observed SSH host key is stale; reconnect to inspect the current key"}));
    ASSERT_EQ(controller().perform(1, "remote.operation", encode_operation(TrustSshHostKey{ssh.id, check->observed})),
              pemu_ui::PerformOutcome(op::Done{}));
    ASSERT_EQ(wait_settled().kind, Kind::Connected) << status()->message;

    // The shell evaluates $((40+2)), so "typed-42" appears on screen only if the remote shell ran
    // the line; the \r acts as Enter.
    const auto send = encode_operation(SendText{ssh.id, "echo typed-$((40+2))\r"});
    ASSERT_EQ(controller().begin(kRequest, 1, "remote.operation", send), pemu_ui::BeginOutcome(op::Accepted{}));
    // Only one remote operation runs at a time, so a second begin with the same payload is
    // refused.
    EXPECT_EQ(controller().begin(kSecondRequest, 1, "remote.operation", send),
              pemu_ui::BeginOutcome(op::Error{"another remote operation is still running"}));
    EXPECT_EQ(poll_until_answered(kRequest), pemu_ui::PollOutcome(op::Completed{}));
    EXPECT_TRUE(wait_for([&] { return screen_contains("typed-42"); }));

    // An acknowledgement pending when the session is replaced is never credited to the new one.
    ASSERT_EQ(controller().begin(kRequest, 1, "remote.operation", send), pemu_ui::BeginOutcome(op::Accepted{}));
    // Restarting the profile while an acknowledgement is pending makes the poll fail with
    // session_replaced.
    controller().start_connection(ssh.id);
    EXPECT_EQ(controller().poll(kRequest, false),
              pemu_ui::PollOutcome(op::Failed{"remote.session_replaced",
                                              "the SSH session ended before input delivery was acknowledged"}));
    ASSERT_EQ(wait_settled().kind, Kind::Connected);
    // Disconnect removes the session status entirely.
    EXPECT_EQ(controller().perform(1, "remote.operation", encode_operation(Disconnect{ssh.id})),
              pemu_ui::PerformOutcome(op::Done{}));
    EXPECT_FALSE(status().has_value());
}

TEST_F(ControllerSsh, TrustByConfirmationThenForgetAChangedKey) {
    auto ssh = ssh_profile();
    make_app({ssh});
    controller().start_connection(ssh.id);
    // The first connect fails because no key is pinned yet.
    ASSERT_EQ(wait_settled().kind, Kind::Failed);
    // Automation sees the waiting key on the session's resource.
    const auto resources = m_app->action_resources(m_document);
    // The last resource set is searched, and the empty() guard turns a missing set into a failed
    // ASSERT instead of a crash.
    const auto* session = resources.empty() ? nullptr : resources.back().find("remote.session:" + ssh.id.to_string());
    ASSERT_NE(session, nullptr);
    // While the key waits for trust, only trust-host-key is offered; forget-host-key appears only
    // after a changed key.
    EXPECT_NE(session->find_action("trust-host-key"), nullptr);
    EXPECT_EQ(session->find_action("forget-host-key"), nullptr);

    // A screen reader finds the card's "Trust key" where it is painted and trusts through it.
    const std::string key_prefix = "remote.connection:" + ssh.id.to_string();
    const auto trust = node(key_prefix + ":trust-host-key");
    ASSERT_TRUE(trust.has_value());
    EXPECT_EQ(trust->label, "Trust key");
    EXPECT_EQ(trust->role, pemu_ui::AccessRole::Button);
    // Two empty optionals would compare equal, so the has_value check on the next line makes sure
    // the bounds really match a painted region.
    EXPECT_EQ(trust->bounds, region(remote::app::cmd::RequestTrustHostKey{ssh.id}));
    EXPECT_TRUE(trust->bounds.has_value());
    // The button's description must include the server's fingerprint for the user to check.
    EXPECT_NE(trust->description.value_or("").find(server_identity().fingerprint), std::string::npos);
    EXPECT_FALSE(node(key_prefix + ":forget-host-key").has_value());
    // Activating the button opens a confirmation; the key is trusted only after confirm_pending.
    ASSERT_TRUE(m_app->semantic_action(*trust->id, {pemu_ui::SemanticActionKind::Activate, {}}));
    ASSERT_TRUE(controller().pending_confirmation().has_value());
    EXPECT_EQ(controller().pending_confirmation()->kind,
              remote::app::PendingConfirmation::Kind::TrustHostKey);
    EXPECT_EQ(controller().pending_confirmation()->observed, server_identity());
    controller().confirm_pending();
    ASSERT_EQ(wait_settled().kind, Kind::Connected) << status()->message;
    EXPECT_TRUE(controller().ssh_connected());

    // The same server now answers with another host key.
    std::string why_not;
    // The server now presents an ecdsa key. The pin file is read first so that it can be checked
    // for changes afterwards.
    ASSERT_TRUE(m_sshd->replace_host_key("ecdsa", &why_not)) << why_not;
    const auto pinned = test_support::read_file(m_store);
    controller().start_connection(ssh.id);
    ASSERT_EQ(wait_settled().kind, Kind::Failed);
    ASSERT_EQ(controller().host_key_check(ssh.id)->kind, remote::ssh::HostKeyCheck::Kind::Changed);
    EXPECT_EQ(test_support::read_file(m_store), pinned) << "a changed key never rewrites the pin";

    // For a changed key, the card offers Forget and no longer offers Trust.
    const auto forget = node(key_prefix + ":forget-host-key");
    ASSERT_TRUE(forget.has_value());
    EXPECT_EQ(forget->label, "Forget key");
    EXPECT_EQ(forget->bounds, region(remote::app::cmd::RequestForgetHostKey{ssh.id}));
    EXPECT_TRUE(forget->bounds.has_value());
    EXPECT_FALSE(node(key_prefix + ":trust-host-key").has_value());
    ASSERT_TRUE(m_app->semantic_action(*forget->id, {pemu_ui::SemanticActionKind::Activate, {}}));
    ASSERT_TRUE(controller().pending_confirmation().has_value());
    EXPECT_EQ(controller().pending_confirmation()->kind,
              remote::app::PendingConfirmation::Kind::ForgetHostKey);
    // Confirming the forget empties the trust store, clears the session status and returns the
    // view to the list.
    controller().confirm_pending();
    EXPECT_EQ(controller().notice(),
              "Forgot the local SSH host-key pin. Reconnect to review the next key before trusting it.");
    EXPECT_FALSE(status().has_value());
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::list());
    auto store = remote::ssh::load(m_store);
    ASSERT_TRUE(store.has_value());
    EXPECT_TRUE(store->entries.empty());
}

} // namespace
} // namespace app_test
