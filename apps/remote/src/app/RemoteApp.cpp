/*
 * Builds the window's application object and forwards each toolkit widget call to the part that
 * handles it. One WindowContext is built over the window state, form, fields, mirror, devices and
 * request endpoints, and the controller, dispatcher, shell and semantic actions are built from it,
 * so they all share the same state. Review surfaces put a fresh app into a named state for
 * inspection; in sample mode most act on the first profile of a matching kind. Document, device
 * and discovery changes set the dirty flag, which paint, add_damage and clear_repaint turn into a
 * full repaint.
 */
#include "app/RemoteApp.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "actions/ConnectionOrder.h"
#include "support/Overloaded.h"
#include "actions/RemoteAction.h"
#include "app/LaunchConfig.h"
#include "app/access/AccessTree.h"
#include "vt/TerminalDump.h"
#include "doc/RemoteActionKind.h"
#include "platform/relay/DeviceEvent.h"


namespace remote::app {

using actions::ConnectionId;
using actions::ConnectionKind;

std::unique_ptr<RemoteApp> RemoteApp::create(const std::string& review_surface) {
    std::unique_ptr<RemoteApp> app;
    if (sample_mode_requested()) {
        auto workspace = build_sample_workspace();
        app = std::make_unique<RemoteApp>(AppMode::Sample, std::move(workspace.connections),
                                          std::move(workspace.devices));
    } else {
        app = std::make_unique<RemoteApp>(AppMode::Normal, std::vector<actions::ConnectionProfile>{},
                                          std::vector<DiscoveredDevice>{});
    }
    // It registers the lookup function rather than its result, so reading or creating the identity
    // waits until the context calls it. The review surface is applied last, after the sample
    // profiles exist.
    app->m_context.set_own_device_source(OwnDeviceId::load_for_user);
    app->apply_review_surface(review_surface);
    return app;
}

// Registers no own-device source and applies no review surface.
std::unique_ptr<RemoteApp> RemoteApp::create_plain() {
    return std::make_unique<RemoteApp>(AppMode::Normal, std::vector<actions::ConnectionProfile>{},
                                       std::vector<DiscoveredDevice>{});
}

// Members are built in their declaration order in the class. The context's referenced members are
// declared before it, and the controller, dispatcher, shell and semantic actions after it, so
// reordering those declarations would hand out references to unbuilt objects.
RemoteApp::RemoteApp(AppMode mode, std::vector<actions::ConnectionProfile> connections,
                     std::vector<DiscoveredDevice> devices)
    : m_mode(mode), m_mirror(std::move(connections)), m_devices(std::move(devices)),
      m_context(m_state, m_form, m_fields, m_mirror, m_devices, m_action_host, m_device_requests, m_device_ids),
      m_controller(m_context), m_dispatcher(m_context, m_controller),
      m_shell(m_state, m_form, m_fields, m_dispatcher, m_controller, m_mirror, m_devices, m_device_requests),
      m_semantic_actions(m_dispatcher, m_controller, m_state, m_form, m_mirror,
                         [this] { m_shell.scroll_selection_into_view(event_text()); }) {
    // The starting selection is the first profile in list order under the current search, as
    // first_in_list_order picks it.
    m_state.selection = doc::first_in_list_order(m_mirror.profiles(), m_state.search);
    // The sample workspace is a review surface: its connections are not the user's, and
    // nothing of them belongs in the desktop keyring.
    m_controller.set_use_keyring(mode == AppMode::Normal);
}

RemoteApp::~RemoteApp() = default;

// The returned pointer points into the mirror's vector and is only good until that vector changes.
const actions::ConnectionProfile* RemoteApp::first_of_kind(ConnectionKind kind) const {
    const auto& profiles = m_mirror.profiles();
    auto it = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.kind == kind; });
    return it == profiles.end() ? nullptr : &*it;
}

namespace {

/// A second-round question with a refusal and no keyring, so the review shows every line the
/// dialog can carry.
credentials::CredentialQuestion review_credential_question() {
    credentials::CredentialQuestion question;
    question.kind = credentials::SecretKind::SshKeyboardInteractive;
    question.server = "build-01.example.net:22";
    question.instruction = "Enter the code from your authenticator app.";
    question.prompts.push_back({"Verification code:", false});
    question.refusal = "The server did not accept the previous answer.";
    question.keyring_missing = "No keyring answered on the desktop bus, so the password cannot be remembered.";
    return question;
}

} // namespace

void RemoteApp::apply_review_surface(std::string_view name) {
    // An unknown name is ignored and leaves applied_surface empty.
    if (std::find(kReviewSurfaces.begin(), kReviewSurfaces.end(), name) == kReviewSurfaces.end()) {
        return;
    }
    m_applied_surface = std::string(name);
    // The narrow surfaces work in either mode and only set the flap request: true for
    // "narrow-open", false for "narrow".
    if (name == "narrow" || name == "narrow-open") {
        m_state.pending_flap_request = name == "narrow-open";
        return;
    }
    // In normal mode any other surface is recorded in m_applied_surface but changes nothing.
    if (m_mode == AppMode::Sample) {
        apply_sample_surface(name);
    }
}

void RemoteApp::apply_sample_surface(std::string_view name) {
    // When no profile of the kind exists, the id is empty and the branch that asked for it does
    // nothing.
    auto id_of = [&](ConnectionKind kind) -> std::optional<ConnectionId> {
        const auto* p = first_of_kind(kind);
        return p != nullptr ? std::optional<ConnectionId>(p->id) : std::nullopt;
    };
    if (name == "form" || name == "form-pemu") {
        dispatch(cmd::NewConnection{});
        if (name == "form-pemu") {
            dispatch(cmd::SetKind{ConnectionKind::Pemu});
        }
    } else if (name == "session-ssh" || name == "session-vnc") {
        if (auto id = id_of(name == "session-ssh" ? ConnectionKind::Ssh : ConnectionKind::Vnc)) {
            m_controller.start_connection(*id);
        }
    } else if (name == "session-rdp") {
        if (auto id = id_of(ConnectionKind::Rdp)) {
            m_controller.show_static_status(
                *id, support::WorkerStatus::unavailable(
                         "RDP profiles are preserved, but this Pemu build has no RDP client backend."));
        }
    } else if (name == "session-pemu" || name == "session-connecting") {
        // "session-connecting" uses the first SSH profile.
        if (auto id = id_of(name == "session-pemu" ? ConnectionKind::Pemu : ConnectionKind::Ssh)) {
            m_controller.show_static_status(*id, support::WorkerStatus::connecting());
        }
    } else if (name == "session-failed") {
        if (auto id = id_of(ConnectionKind::Vnc)) {
            m_controller.show_static_status(*id, support::WorkerStatus::failed("Connection refused"));
        }
    } else if (name == "confirm-connect") {
        if (auto id = id_of(ConnectionKind::Pemu)) {
            // Goes through request_connection, as Enter on the list does, rather than
            // start_connection.
            m_controller.request_connection(*id);
        }
    } else if (name == "confirm-delete") {
        if (!m_mirror.profiles().empty()) {
            // The delete surface uses the first profile of any kind.
            m_controller.request_delete(m_mirror.profiles().front().id);
        }
    } else if (name == "credential-ssh") {
        if (auto id = id_of(ConnectionKind::Ssh)) {
            m_controller.show_session_status_with_question(*id, review_credential_question());
        }
    } else if (name == "confirm-ssh-trust") {
        if (auto id = id_of(ConnectionKind::Ssh)) {
            m_controller.open_trust_confirmation(
                *id, ssh::HostKeyIdentity{"ssh-ed25519", "CSD489:JqvwWlfudkvxvtoOrtMbtfefGnzljzWjwj"});
        }
    }
}

void RemoteApp::document_changed(pemu_ui::doc::Document& document) {
    auto outcome =
        m_mirror.synchronise(document, m_state.selection, m_state.search, m_controller.session_connection());
    if (outcome.end_session) {
        m_controller.disconnect();
    }
    if (outcome.dirty) {
        m_state.dirty = true;
    }
}

void RemoteApp::device_event(pemu_ui::relay::DeviceEvent&& event) {
    // Events reach only a device session and are dropped otherwise; a repaint is requested only
    // when apply_event reports a change.
    if (auto* device = std::get_if<device::DeviceSession>(&m_controller.slot())) {
        if (device->apply_event(std::move(event))) {
            m_state.dirty = true;
        }
    }
}

void RemoteApp::discovered_devices_changed(const std::vector<pemu_ui::discovery::DiscoveredDevice>& devices) {
    // Sample mode shows its fixed devices for review whatever the network holds.
    if (m_mode == AppMode::Sample) {
        return;
    }
    // Replaced in place: the form and the dispatcher read this very list, and a row index
    // picked before the change is checked against the new length when it is used.
    m_devices.clear();
    for (const auto& device : devices) {
        // The endpoint is kept as text, which is what pick_device later copies into the form's
        // host.
        m_devices.push_back(DiscoveredDevice{device.name, device.endpoint.to_string(), device.online, device.conflicting});
    }
    // The window repaints after every discovery update, even when the list is unchanged.
    m_state.dirty = true;
}

std::optional<pemu_ui::AccessNode> RemoteApp::accessibility_node() const {
    return build_access_tree(m_shell.app_view(), m_shell.regions(), m_fields);
}

bool RemoteApp::semantic_action(std::string_view id, const pemu_ui::SemanticAction& action) {
    return m_semantic_actions.perform(id, action);
}

std::optional<std::string> RemoteApp::inspect(std::string_view topic) const {
    if (topic != "terminal") {
        return std::nullopt;
    }
    const auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot());
    if (ssh == nullptr) {
        return std::nullopt;
    }
    return vt::terminal_json(ssh->terminal());
}

void RemoteApp::tick(Clock::time_point now) {
    m_ticked = now;
    m_shell.poll_session(now);
}

void RemoteApp::attach_services(const pemu_ui::WindowServices& services) { m_services.emplace(services); }

pemu_ui::TextRenderer& RemoteApp::event_text() {
    if (m_services) {
        return m_services->text;
    }
    // The private renderer is created on first need and kept for later calls.
    if (!m_own_text) {
        m_own_text = std::make_unique<pemu_ui::TextRenderer>();
    }
    return *m_own_text;
}

void RemoteApp::apply_layout(const pemu_ui::Rect& bounds, double scale) {
    // A new display scale keeps the logical layout but every pixel must be painted again.
    if (scale != m_scale) {
        m_scale = scale;
        m_state.dirty = true;
    }
    // The layout is applied on every call, whether or not the scale changed.
    m_shell.apply_layout(bounds);
}

void RemoteApp::paint(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text) {
    // A paint uses the last tick's instant if one arrived since the previous paint, otherwise the
    // clock. Resetting it means that after tick(t1), the first paint uses t1 and a second paint
    // uses the clock.
    const auto now = m_ticked.value_or(m_clock());
    m_ticked.reset();
    m_shell.paint(scene, text, now);
}

bool RemoteApp::handle_event(const pemu_ui::Event& event) {
    // Events are timed by the clock, not by the last tick.
    return m_shell.handle_event(event, event_text(), clipboard(), m_clock());
}

pemu_ui::CursorShape RemoteApp::cursor_shape() const {
    // Over a remote picture whose pointer shape the window draws, the system's would be a second
    // pointer lagging behind it.
    if (m_state.remote_pointer && m_state.picture_visible && m_state.on_page(ViewMode::Page::Session) &&
        m_state.picture_visible->contains(m_state.pointer)) {
        return pemu_ui::CursorShape::Hidden;
    }
    // Fields are checked in index order, and a field with zero width is not laid out. The search
    // field counts only on the list page and the others only on a form page; the first field
    // offering a non-arrow cursor wins.
    for (int i = 0; i < kFieldCount; ++i) {
        const auto& field = m_fields.field(i);
        if (field.rect().width() > 0 && field.cursor_at(m_state.pointer) != pemu_ui::CursorShape::Arrow &&
            (i == kSearchField ? m_state.on_page(ViewMode::Page::List) : m_state.on_form_page())) {
            return field.cursor_at(m_state.pointer);
        }
    }
    // Outside the fields, any region under the pointer gives a hand, and anything else gives the
    // arrow.
    return m_shell.regions().top_at(m_state.pointer) != nullptr ? pemu_ui::CursorShape::Hand
                                                                : pemu_ui::CursorShape::Arrow;
}

std::optional<pemu_ui::Rect> RemoteApp::text_input_rect() const {
    // With no focused field, no input rectangle is offered for text entry.
    if (!m_state.focused_field) {
        return std::nullopt;
    }
    return m_fields.field(*m_state.focused_field).caret_rect();
}

void RemoteApp::add_damage(std::vector<pemu_ui::Rect>& damage) const {
    if (m_state.dirty) {
        // The whole bounds is added as one damage rectangle.
        damage.push_back(m_state.bounds);
    }
}

pemu_ui::PerformOutcome RemoteApp::perform_operation(std::uint8_t declared_type, std::string_view kind,
                                                     std::string_view payload) {
    // Operations are handled entirely by the session controller.
    return m_controller.perform(declared_type, kind, payload);
}

pemu_ui::BeginOutcome RemoteApp::begin_operation(const pemu_ui::RequestId& request, std::uint8_t declared_type,
                                                 std::string_view kind, std::string_view payload) {
    return m_controller.begin(request, declared_type, kind, payload);
}

pemu_ui::PollOutcome RemoteApp::poll_operation(const pemu_ui::RequestId& request, bool cancel) {
    return m_controller.poll(request, cancel);
}

actions::SessionStateView RemoteApp::session_state_view() const {
    actions::SessionStateView view;
    // Without a session status the view stays default.
    if (!m_controller.session_status()) {
        return view;
    }
    view.connection = m_controller.session_connection();
    view.ssh_connected = m_controller.ssh_connected();
    if (view.connection) {
        if (auto check = m_controller.host_key_check(*view.connection)) {
            // Only NeedsTrust records the observed key; Changed records just the state, and any
            // other result leaves the default.
            if (check->kind == ssh::HostKeyCheck::Kind::NeedsTrust) {
                view.host_key_check = actions::HostKeyCheckState::NeedsTrust;
                view.observed = check->observed;
            } else if (check->kind == ssh::HostKeyCheck::Kind::Changed) {
                view.host_key_check = actions::HostKeyCheckState::Changed;
            }
        }
    }
    return view;
}

std::vector<pemu_actions::Resource> RemoteApp::action_resources(const pemu_ui::doc::Document& document) const {
    // Resources are built from the document plus the current session view.
    return doc::resources_from_document(document, session_state_view());
}

} // namespace remote::app
