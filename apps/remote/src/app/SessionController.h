#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "actions/RemoteOperation.h"
#include "app/ControllerContext.h"
#include "app/CredentialPrompts.h"
#include "app/SessionSlot.h"
#include "platform/ui/TypedOperation.h"
#include "ssh/HostKeyCheck.h"
#include "ssh/SshRequest.h"
#include "support/Wake.h"

namespace remote::app {

/// The profile fields a confirmation depends on: kind, host, port, user and authentication.
std::string profile_key(const actions::ConnectionProfile& profile);

struct PendingConfirmation {
    enum class Kind : std::uint8_t { Connect, Delete, TrustHostKey, ForgetHostKey };
    Kind kind = Kind::Connect;
    actions::ConnectionId connection;
    std::string profile_key;
    ssh::HostKeyIdentity observed; ///< TrustHostKey only
};

/// An asynchronous typed operation waiting to be polled.
struct PendingConnect {
    pemu_ui::RequestId request{};
    actions::ConnectionId connection;
    std::uint64_t generation = 0;
};
struct PendingSendText {
    support::Receiver<ssh::Acknowledgement> acknowledgement;
    pemu_ui::RequestId request{};
    actions::ConnectionId connection;
    std::uint64_t generation = 0;
};
using PendingOperation = std::variant<std::monostate, PendingConnect, PendingSendText>;

/// What a VNC session asks the server for under each picture setting: Balanced JPEG quality 8
/// and compression level 2, Best no JPEG (lossless) and level 2, Low bandwidth quality 3 and
/// level 9.
rfb::RfbPictureLevels picture_levels(actions::PictureQuality picture);

/// Turns saved connections into live sessions and back: the live-session slot, the session
/// generation, the pending confirmation, the notice and the pending typed operation, with the
/// window commands and typed operations that change them. UI thread only; it never waits for a
/// worker and no worker ever calls it.
class SessionController {
  public:
    static constexpr std::uint64_t kGenerationLimit = std::numeric_limits<std::uint64_t>::max();

    explicit SessionController(ControllerContext& context) : m_context(context) {}

    // Window commands.
    void start_connection(const actions::ConnectionId& id);
    void request_connection(const actions::ConnectionId& id);
    void request_delete(const actions::ConnectionId& id);
    void request_trust_host_key(const actions::ConnectionId& id);
    void request_forget_host_key(const actions::ConnectionId& id);
    void confirm_pending();
    void cancel_pending();
    void disconnect();

    // Typed operations ("remote.operation").
    pemu_ui::PerformOutcome perform(std::uint8_t declared_type, std::string_view kind,
                                    std::string_view payload);
    pemu_ui::BeginOutcome begin(const pemu_ui::RequestId& request, std::uint8_t declared_type,
                                std::string_view kind, std::string_view payload);
    pemu_ui::PollOutcome poll(const pemu_ui::RequestId& request, bool cancel);

    // Queries.
    [[nodiscard]] std::optional<support::WorkerStatus> session_status() const { return slot_status(m_slot); }
    /// True when the live session is an SSH session whose status is Connected.
    [[nodiscard]] bool ssh_connected() const;
    /// The SSH host-key check when the live session is SSH and belongs to `id`.
    [[nodiscard]] std::optional<ssh::HostKeyCheck> host_key_check(const actions::ConnectionId& id) const;

    [[nodiscard]] const SessionSlot& slot() const { return m_slot; }
    [[nodiscard]] SessionSlot& slot() { return m_slot; }
    [[nodiscard]] const std::optional<actions::ConnectionId>& session_connection() const {
        return m_session_connection;
    }
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }
    [[nodiscard]] const std::optional<PendingConfirmation>& pending_confirmation() const {
        return m_confirmation;
    }
    [[nodiscard]] const std::optional<std::string>& notice() const { return m_notice; }
    [[nodiscard]] const PendingOperation& pending_operation() const { return m_pending; }

    /// Shows a fixed status for `id` with no worker (review surfaces).
    void show_static_status(const actions::ConnectionId& id, support::WorkerStatus status);
    /// Shows Connecting for `id` with `question` open in the credential dialog and no worker
    /// behind it (review surfaces); an answer goes nowhere.
    void show_session_status_with_question(const actions::ConnectionId& id,
                                           credentials::CredentialQuestion question);
    /// Opens a trust confirmation for an observed key without a session (review surfaces).
    void open_trust_confirmation(const actions::ConnectionId& id, ssh::HostKeyIdentity observed);
    /// For tests of the exhausted generation.
    void set_generation_for_testing(std::uint64_t generation) { m_generation = generation; }

    /// The terminal grid the window has room for, announced by the PTY request of every SSH
    /// session started from now on; none (nothing laid out yet) announces 80 by 24.
    void set_terminal_size(std::optional<ssh::WindowSize> size) { m_terminal_size = size; }

    /// The window's wake, handed to the worker of every session started from now on.
    void set_wake(support::Wake wake) { m_wake = std::move(wake); }
    /// True when the live session's worker wakes the window whenever it publishes, so the
    /// window need not poll it.
    [[nodiscard]] bool session_wakes_window() const { return m_slot_wakes; }

    /// Lets password logins without REMOTE_SSH_PASSWORD use the desktop keyring, and a deleted
    /// connection's keyring items go with it. Off unless the window turns it on, so tests never
    /// reach a desktop bus.
    void set_use_keyring(bool use) { m_use_keyring = use; }
    /// The live session's credential questions and the one the dialog shows.
    [[nodiscard]] const CredentialPrompts& prompts() const { return m_prompts; }
    [[nodiscard]] CredentialPrompts& prompts() { return m_prompts; }
    /// Takes a question the live session queued; true when the dialog changed.
    bool poll_questions();

  private:
    [[nodiscard]] const actions::ConnectionProfile* profile(const actions::ConnectionId& id) const;
    SessionSlot start_slot(const actions::ConnectionProfile& profile);
    SessionSlot start_ssh(const actions::ConnectionProfile& profile);
    /// A source of secrets for `profile` (as `user`; empty for VNC) that asks the keyring, then
    /// the window (the question queue goes to m_prompts): SSH passwords, keyboard-interactive
    /// answers, key passphrases and VNC passwords are all asked through it.
    [[nodiscard]] std::shared_ptr<credentials::SecretSource>
    attach_secret_source(const actions::ConnectionProfile& profile, std::string user);
    void confirm_trust(const PendingConfirmation& confirmation, const actions::ConnectionProfile& profile);
    void confirm_forget(const actions::ConnectionProfile& profile);
    void set_notice(std::string text);
    /// Queues Close for a device session in the slot, before the slot lets it go.
    void close_device_session();
    void bump_generation();

    pemu_ui::PerformOutcome perform_decoded(const actions::RemoteOperation& operation);
    pemu_ui::BeginOutcome begin_connect(const pemu_ui::RequestId& request, const actions::ConnectionId& id);
    pemu_ui::BeginOutcome begin_send_text(const pemu_ui::RequestId& request, const actions::ConnectionId& id,
                                          const std::string& text);
    pemu_ui::PollOutcome poll_connect(const PendingConnect& pending, bool cancel);
    pemu_ui::PollOutcome poll_send_text(PendingSendText& pending);

    ControllerContext& m_context;
    SessionSlot m_slot;
    std::optional<actions::ConnectionId> m_session_connection;
    std::uint64_t m_generation = 0;
    std::optional<PendingConfirmation> m_confirmation;
    std::optional<std::string> m_notice;
    PendingOperation m_pending;
    support::Wake m_wake;
    bool m_slot_wakes = false;
    std::optional<ssh::WindowSize> m_terminal_size;
    CredentialPrompts m_prompts;
    bool m_use_keyring = false;
};

} // namespace remote::app
