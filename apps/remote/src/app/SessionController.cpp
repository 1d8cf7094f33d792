/*
 * Owns the window's single live session and the commands that change it. Connect and delete
 * requests, and trust or forget requests for an SSH host key, are staged as a PendingConfirmation
 * that stores profile_key of the profile as it was then. confirm_pending acts only if that profile
 * still exists with the same key. start_connection tears down the old slot (closing a device
 * session and clearing credential prompts), advances the generation and fills m_slot through
 * start_slot with an SSH, VNC or device session, or with a failed or unavailable slot. Each
 * visible change marks the context dirty, either directly or through set_notice.
 */
#include "app/SessionController.h"

#include <fmt/format.h>

#include "credentials/SecretLink.h"
#include "ssh/Credentials.h"
#include "ssh/SshTarget.h"
#include "ssh/TrustStore.h"
#include "support/Env.h"
#include "support/Overloaded.h"

namespace remote::app {

using actions::ConnectionId;
using actions::ConnectionKind;
using actions::ConnectionProfile;

namespace {

constexpr const char* kJustNow = "just now";
constexpr const char* kExhausted = "remote session identity exhausted; restart the application";
constexpr const char* kNoLongerExists = "That saved connection no longer exists.";
constexpr const char* kNothingToTrust =
    "No new SSH host key is waiting for trust. Changed keys must be forgotten "
    "before they can be reviewed again.";
constexpr const char* kNothingToForget =
    "Only a currently changed SSH host key can be forgotten. Reconnect to "
    "revalidate this target first.";
constexpr const char* kCancelled = "Action cancelled. No connection or profile was changed.";
constexpr const char* kRemovedBeforeConfirmation = "The saved connection was removed before confirmation.";
constexpr const char* kChangedWhileOpen =
    "This connection changed while confirmation was open. Review the current "
    "profile, then try again.";
constexpr const char* kKeyChangedBeforeTrust =
    "The observed SSH host key changed before it was trusted. Review it "
    "again.";
constexpr const char* kNoLongerChangedKey =
    "The SSH host key is no longer the changed key you approved for removal. "
    "Reconnect to review it again.";
constexpr const char* kForgotPin =
    "Forgot the local SSH host-key pin. Reconnect to review the next key before "
    "trusting it.";
constexpr const char* kNoPin = "No local SSH host-key pin was found for this target.";

} // namespace

// Lossless sends no JPEG quality (nullopt) and compression 2, and Low sends quality 3 with
// compression 9. Balanced, and any value outside the enum, falls through to quality 8 with
// compression 2.
rfb::RfbPictureLevels picture_levels(actions::PictureQuality picture) {
    switch (picture) {
    case actions::PictureQuality::Lossless:
        return rfb::RfbPictureLevels{std::nullopt, 2};
    case actions::PictureQuality::Low:
        return rfb::RfbPictureLevels{3, 9};
    case actions::PictureQuality::Balanced:
        break;
    }
    return rfb::RfbPictureLevels{8, 2};
}

std::string profile_key(const ConnectionProfile& profile) {
    return fmt::format("{}|{}|{}|{}|{}", actions::kind_document_text(profile.kind), profile.host,
                       profile.port, profile.user, actions::auth_document_text(profile.auth));
}

const ConnectionProfile* SessionController::profile(const ConnectionId& id) const {
    return m_context.mirror().find(id);
}

void SessionController::set_notice(std::string text) {
    m_notice = std::move(text);
    m_context.mark_dirty();
}

// Saturates rather than wrapping: once at kGenerationLimit the value stays there, which
// start_connection treats as exhausted.
void SessionController::bump_generation() {
    if (m_generation != kGenerationLimit) {
        ++m_generation;
    }
}

bool SessionController::ssh_connected() const {
    const auto* ssh = std::get_if<ssh::SshSession>(&m_slot);
    return ssh != nullptr && ssh->status().kind == support::WorkerStatus::Kind::Connected;
}

// Empty unless the slot holds an SSH session that was started for this same id, so a check is
// never applied to another profile.
std::optional<ssh::HostKeyCheck> SessionController::host_key_check(const ConnectionId& id) const {
    const auto* ssh = std::get_if<ssh::SshSession>(&m_slot);
    if (ssh == nullptr || m_session_connection != id) {
        return std::nullopt;
    }
    return ssh->host_key_status();
}

// Fails before spawning if the host-key store path can't be resolved. Host, user, port, identity
// files and jumps come from the user's SSH config, which may rewrite the profile's values.
// Credentials are chosen in this order: public-key auth uses resolved keys with a windowed
// passphrase; otherwise REMOTE_SSH_PASSWORD uses environment credentials; otherwise interactive
// credentials are backed by a secret source.
SessionSlot SessionController::start_ssh(const ConnectionProfile& profile) {
    auto store = ssh::resolve_store_path();
    if (!store) {
        return FailedSlot{"SSH host-key trust is unavailable: " + store.error()};
    }
    auto resolved = ssh::resolve_from_user_config(profile.host, profile.port, profile.user);
    ssh::SshRequest request;
    request.host = std::move(resolved.target.host);
    request.user = std::move(resolved.target.user);
    request.known_hosts = std::move(*store);
    request.port = resolved.target.port;
    request.identity_files = std::move(resolved.target.identity_files);
    request.jumps = std::move(resolved.jumps);
    request.notes = std::move(resolved.notes);
    if (profile.auth == actions::AuthMethod::PublicKey) {
        auto keys = ssh::resolve_public_key(ssh::default_key_candidates());
        // Fails only when neither the default key candidates nor the config's identity files offer
        // anything to try.
        if (ssh::nothing_to_try(keys, request.identity_files)) {
            return FailedSlot{"no SSH key: set REMOTE_SSH_KEY or add ~/.ssh/id_ed25519"};
        }
        request.credentials = std::move(keys);
        // An encrypted key's passphrase is asked for in the window, like a password.
        request.secrets = attach_secret_source(profile, request.user);
        request.ask_passphrase =
            credentials::passphrase_hook(request.secrets, request.host + ":" + std::to_string(request.port));
    } else if (support::env_text("REMOTE_SSH_PASSWORD")) {
        auto credentials = ssh::resolve_credentials(false, ssh::default_key_candidates());
        if (!credentials) {
            return FailedSlot{credentials.error()};
        }
        request.credentials = std::move(*credentials);
    } else {
        request.credentials = ssh::InteractiveCredentials{};
        request.secrets = attach_secret_source(profile, request.user);
    }
    // A default WindowSize is used when nothing has been laid out yet.
    const ssh::WindowSize size = m_terminal_size.value_or(ssh::WindowSize{});
    request.cols = size.cols;
    request.rows = size.rows;
    ssh::SshTiming timing;
    // The connect timeout is overridden only when the user's config sets one; otherwise SshTiming
    // keeps its default.
    if (resolved.connect_timeout) {
        timing.connect_attempt = *resolved.connect_timeout;
    }
    auto session = ssh::SshSession::spawn(std::move(request), timing, m_wake);
    if (!session) {
        return FailedSlot{session.error()};
    }
    return std::move(*session);
}

// The question side of the link is registered in m_prompts under the profile's id, and the source
// side is returned for the worker, so questions the worker asks surface in this window's dialog.
std::shared_ptr<credentials::SecretSource>
SessionController::attach_secret_source(const ConnectionProfile& profile, std::string user) {
    credentials::SecretScope scope{profile.id.to_string(), profile.name, profile.host, profile.port,
                                   std::move(user)};
    auto link = credentials::make_secret_link(std::move(scope), m_wake, m_use_keyring);
    m_prompts.attach(profile.id, std::move(link.questions));
    return std::move(link.source);
}

// Marks the context dirty only when the dialog actually changed, so an idle poll costs no repaint.
bool SessionController::poll_questions() {
    const bool changed = m_prompts.poll();
    if (changed) {
        m_context.mark_dirty();
    }
    return changed;
}

SessionSlot SessionController::start_slot(const ConnectionProfile& profile) {
    switch (profile.kind) {
    case ConnectionKind::Ssh:
        return start_ssh(profile);
    case ConnectionKind::Vnc: {
        auto request = rfb::VncRequest::from_environment(profile.host, profile.port);
        request.picture = picture_levels(profile.picture);
        if (!request.password) {
            // Without REMOTE_VNC_PASSWORD the keyring, then the window, is asked, and only if
            // the server wants a password.
            request.secrets = attach_secret_source(profile, {});
        }
        auto session = rfb::VncSession::start(std::move(request), {}, m_wake);
        if (!session) {
            return FailedSlot{session.error()};
        }
        return std::move(*session);
    }
    case ConnectionKind::Pemu: {
        // For Pemu profiles the host field carries the device's endpoint id.
        auto session =
            device::DeviceSession::open(profile.host, m_context.device_session_ids(),
                                        m_context.device_requests(), device::h264_decoder_factory(), m_wake);
        if (!session) {
            return FailedSlot{session.error()};
        }
        return std::move(*session);
    }
    case ConnectionKind::Rdp:
        break;
    }
    // An RDP profile is never Ready, so it never gets here; keep the slot honest if it does.
    return UnavailableSlot{actions::TransportAvailability::BackendUnavailable, profile.kind};
}

// The profile is copied before any context call, so nothing below reads through the mirror's
// pointer. An unknown id does nothing and shows no notice.
void SessionController::start_connection(const ConnectionId& id) {
    const ConnectionProfile* found = profile(id);
    if (found == nullptr) {
        return;
    }
    const ConnectionProfile target = *found;
    // Generation exhausted: the old session is still torn down and the session page shows
    // kExhausted, but no session is started and the generation does not move.
    if (m_generation == kGenerationLimit) {
        m_session_connection = id;
        close_device_session();
        m_prompts.clear();
        m_slot = FailedSlot{kExhausted};
        m_context.show_session_page(id);
        return;
    }
    // Advanced before the old slot goes, giving this session a generation number distinct from any
    // recorded in a pending operation.
    ++m_generation;
    m_session_connection = id;
    m_context.leave_fullscreen();
    m_context.clear_remote_image();
    close_device_session();
    m_prompts.clear();
    // Assigning monostate destroys the previous session before a new one is created, so two
    // sessions never exist at once.
    m_slot = std::monostate{};
    const auto availability = actions::availability(target);
    if (availability != actions::TransportAvailability::Ready) {
        m_slot = UnavailableSlot{availability, target.kind};
    } else {
        m_slot = start_slot(target);
        // Records whether a wake was set when this session started; that is what
        // session_wakes_window reports.
        m_slot_wakes = static_cast<bool>(m_wake);
        m_context.mark_used_now(id);
    }
    m_context.show_session_page(id);
}

void SessionController::close_device_session() {
    // A device session let go of without a Close would keep streaming to nobody and keep the
    // device's screen shared; the window holds one session, so the old one ends here.
    if (auto* device = std::get_if<device::DeviceSession>(&m_slot)) {
        device->close(m_context.device_requests());
    }
}

void SessionController::request_connection(const ConnectionId& id) {
    const ConnectionProfile* found = profile(id);
    if (found == nullptr) {
        set_notice(kNoLongerExists);
        return;
    }
    if (const auto availability = actions::availability(*found);
        availability != actions::TransportAvailability::Ready) {
        // Starting would only show why it cannot connect, and would end the live session to do
        // so; while one runs, the reason goes to the notice instead.
        const auto status = session_status();
        if (status && status->is_live()) {
            set_notice(std::string(actions::availability_message(availability, found->kind)));
            return;
        }
        start_connection(id);
        return;
    }
    m_notice.reset();
    // A Ready profile is not started at once: a Connect confirmation is staged with the profile
    // key taken now, and any old notice is dropped.
    m_confirmation = PendingConfirmation{PendingConfirmation::Kind::Connect, id, profile_key(*found), {}};
    m_context.release_keyboard_focus();
    m_context.mark_dirty();
}

void SessionController::request_delete(const ConnectionId& id) {
    const ConnectionProfile* found = profile(id);
    if (found == nullptr) {
        set_notice(kNoLongerExists);
        return;
    }
    m_notice.reset();
    m_confirmation = PendingConfirmation{PendingConfirmation::Kind::Delete, id, profile_key(*found), {}};
    m_context.release_keyboard_focus();
    m_context.mark_dirty();
}

// Only an SSH session for this id whose check says NeedsTrust can be trusted. The observed key is
// stored so that confirmation can verify it was not replaced in between.
void SessionController::request_trust_host_key(const ConnectionId& id) {
    const ConnectionProfile* found = profile(id);
    if (found == nullptr) {
        return;
    }
    auto check = host_key_check(id);
    if (!check || check->kind != ssh::HostKeyCheck::Kind::NeedsTrust) {
        set_notice(kNothingToTrust);
        return;
    }
    m_confirmation = PendingConfirmation{PendingConfirmation::Kind::TrustHostKey, id, profile_key(*found),
                                         check->observed};
    m_context.mark_dirty();
}

// Only a key whose check says Changed can be forgotten. Nothing observed is stored, because
// confirm_forget only checks the state again.
void SessionController::request_forget_host_key(const ConnectionId& id) {
    const ConnectionProfile* found = profile(id);
    if (found == nullptr) {
        return;
    }
    auto check = host_key_check(id);
    if (!check || check->kind != ssh::HostKeyCheck::Kind::Changed) {
        set_notice(kNothingToForget);
        return;
    }
    m_confirmation =
        PendingConfirmation{PendingConfirmation::Kind::ForgetHostKey, id, profile_key(*found), {}};
    m_context.mark_dirty();
}

void SessionController::cancel_pending() {
    m_confirmation.reset();
    set_notice(kCancelled);
}

void SessionController::confirm_pending() {
    if (!m_confirmation) {
        return;
    }
    // The confirmation is taken out and cleared first, so that every path below, including early
    // returns and start_connection, leaves none pending.
    const PendingConfirmation confirmation = std::move(*m_confirmation);
    m_confirmation.reset();
    m_context.mark_dirty();
    const ConnectionProfile* found = profile(confirmation.connection);
    if (found == nullptr) {
        set_notice(kRemovedBeforeConfirmation);
        return;
    }
    if (profile_key(*found) != confirmation.profile_key) {
        set_notice(kChangedWhileOpen);
        return;
    }
    // Copied because delete_connection and start_connection may change the mirror that `found`
    // points into.
    const ConnectionProfile target = *found;
    switch (confirmation.kind) {
    case PendingConfirmation::Kind::Connect:
        start_connection(confirmation.connection);
        break;
    case PendingConfirmation::Kind::Delete:
        m_context.delete_connection(confirmation.connection);
        // Kept secrets are removed only when the keyring is in use, so tests never reach the
        // desktop bus.
        if (m_use_keyring) {
            forget_kept_secrets(confirmation.connection.to_string());
        }
        break;
    case PendingConfirmation::Kind::TrustHostKey:
        confirm_trust(confirmation, target);
        break;
    case PendingConfirmation::Kind::ForgetHostKey:
        confirm_forget(target);
        break;
    }
}

void SessionController::confirm_trust(const PendingConfirmation& confirmation,
                                      const ConnectionProfile& target) {
    // Proceeds only if the session is still asking for trust of exactly the key the user saw; any
    // other state or key aborts with kKeyChangedBeforeTrust.
    auto check = host_key_check(target.id);
    if (!check || check->kind != ssh::HostKeyCheck::Kind::NeedsTrust ||
        !(check->observed == confirmation.observed)) {
        set_notice(kKeyChangedBeforeTrust);
        return;
    }
    auto store = ssh::resolve_store_path();
    if (!store) {
        set_notice("Could not use private SSH host-key storage: " + store.error());
        return;
    }
    // The key belongs to the server that presented it, which a jump host or a HostName line
    // makes other than the profile's host and port.
    const bool named = !check->host.empty();
    if (auto trusted = ssh::trust(*store, named ? check->host : target.host,
                                  named ? check->port : target.port, confirmation.observed);
        !trusted) {
        set_notice("Could not save SSH host-key trust: " + trusted.error());
        return;
    }
    // Reconnects so that a new session meets the key that is now pinned.
    start_connection(target.id);
}

void SessionController::confirm_forget(const ConnectionProfile& target) {
    // The key must still be Changed when confirmed; a reconnect in between may have cleared that
    // state.
    auto check = host_key_check(target.id);
    if (!check || check->kind != ssh::HostKeyCheck::Kind::Changed) {
        set_notice(kNoLongerChangedKey);
        return;
    }
    auto store = ssh::resolve_store_path();
    if (!store) {
        set_notice("Could not use private SSH host-key storage: " + store.error());
        return;
    }
    const bool named = !check->host.empty();
    auto forgotten =
        ssh::forget(*store, named ? check->host : target.host, named ? check->port : target.port);
    if (!forgotten) {
        set_notice("Could not forget SSH host-key trust: " + forgotten.error());
        return;
    }
    // True means a pin was removed, so the session is dropped and the next connect reviews the new
    // key. False means no pin existed for that host and port.
    if (*forgotten) {
        set_notice(kForgotPin);
        disconnect();
    } else {
        set_notice(kNoPin);
    }
}

// Tears down in a fixed order: close the device session while the slot still holds it, clear
// prompts, empty the slot and image, forget the owner, advance the generation, then return to the
// list.
void SessionController::disconnect() {
    close_device_session();
    m_prompts.clear();
    m_slot = std::monostate{};
    m_context.clear_remote_image();
    m_session_connection.reset();
    bump_generation();
    m_context.leave_fullscreen();
    m_context.show_list_page();
}

// Replaces the slot with a workerless status and clears prompts; it does not close a device
// session or change the generation.
void SessionController::show_static_status(const ConnectionId& id, support::WorkerStatus status) {
    m_session_connection = id;
    m_prompts.clear();
    m_slot = StaticSlot{std::move(status)};
    m_context.show_session_page(id);
}

void SessionController::show_session_status_with_question(const ConnectionId& id,
                                                          credentials::CredentialQuestion question) {
    show_static_status(id, support::WorkerStatus::connecting());
    m_prompts.show(id, std::move(question));
    m_context.mark_dirty();
}

// Bypasses host_key_check, so no SSH session is needed. A later confirm_trust still checks the
// live session and fails without one.
void SessionController::open_trust_confirmation(const ConnectionId& id, ssh::HostKeyIdentity observed) {
    const ConnectionProfile* found = profile(id);
    if (found == nullptr) {
        return;
    }
    m_confirmation = PendingConfirmation{PendingConfirmation::Kind::TrustHostKey, id, profile_key(*found),
                                         std::move(observed)};
    m_context.mark_dirty();
}

} // namespace remote::app
