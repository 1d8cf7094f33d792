#include "app/RemoteApp.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "actions/ConnectionOrder.h"
#include "actions/Overloaded.h"
#include "actions/RemoteAction.h"
#include "app/LaunchConfig.h"
#include "doc/RemoteActionKind.h"
#include "platform/relay/DeviceEvent.h"
#include "platform/ui/Theme.h"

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
    app->apply_review_surface(review_surface);
    return app;
}

std::unique_ptr<RemoteApp> RemoteApp::create_plain() {
    return std::make_unique<RemoteApp>(AppMode::Normal, std::vector<actions::ConnectionProfile>{},
                                       std::vector<DiscoveredDevice>{});
}

RemoteApp::RemoteApp(AppMode mode, std::vector<actions::ConnectionProfile> connections,
                     std::vector<DiscoveredDevice> devices)
    : m_mode(mode), m_mirror(std::move(connections)), m_devices(std::move(devices)), m_controller(*this) {
    m_selection = doc::first_in_list_order(m_mirror.profiles(), m_search);
}

RemoteApp::~RemoteApp() = default;

const actions::ConnectionProfile* RemoteApp::first_of_kind(ConnectionKind kind) const {
    const auto& profiles = m_mirror.profiles();
    auto it = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.kind == kind; });
    return it == profiles.end() ? nullptr : &*it;
}

void RemoteApp::apply_review_surface(std::string_view name) {
    if (std::find(kReviewSurfaces.begin(), kReviewSurfaces.end(), name) == kReviewSurfaces.end()) {
        return;
    }
    m_applied_surface = std::string(name);
    if (name == "narrow" || name == "narrow-open") {
        m_pending_flap_open = name == "narrow-open";
        return;
    }
    if (m_mode == AppMode::Sample) {
        apply_sample_surface(name);
    }
}

void RemoteApp::apply_sample_surface(std::string_view name) {
    auto id_of = [&](ConnectionKind kind) -> std::optional<ConnectionId> {
        const auto* p = first_of_kind(kind);
        return p != nullptr ? std::optional<ConnectionId>(p->id) : std::nullopt;
    };
    if (name == "form" || name == "form-pemu") {
        show_new_connection_form();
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
        if (auto id = id_of(name == "session-pemu" ? ConnectionKind::Pemu : ConnectionKind::Ssh)) {
            m_controller.show_static_status(*id, support::WorkerStatus::connecting());
        }
    } else if (name == "session-failed") {
        if (auto id = id_of(ConnectionKind::Vnc)) {
            m_controller.show_static_status(*id, support::WorkerStatus::failed("Connection refused"));
        }
    } else if (name == "confirm-connect") {
        if (auto id = id_of(ConnectionKind::Pemu)) {
            m_controller.request_connection(*id);
        }
    } else if (name == "confirm-delete") {
        if (!m_mirror.profiles().empty()) {
            m_controller.request_delete(m_mirror.profiles().front().id);
        }
    } else if (name == "confirm-ssh-trust") {
        if (auto id = id_of(ConnectionKind::Ssh)) {
            m_controller.open_trust_confirmation(
                *id, ssh::HostKeyIdentity{"ssh-ed25519", "CSD489:JqvwWlfudkvxvtoOrtMbtfefGnzljzWjwj"});
        }
    }
}

void RemoteApp::document_changed(pemu_ui::doc::Document& document) {
    auto outcome = m_mirror.synchronise(document, m_selection, m_search, m_controller.session_connection());
    if (outcome.end_session) {
        m_controller.disconnect();
    }
    if (outcome.dirty) {
        m_dirty = true;
    }
}

void RemoteApp::device_event(pemu_ui::relay::DeviceEvent&& event) {
    if (auto* device = std::get_if<device::DeviceSession>(&m_controller.slot())) {
        if (device->apply_event(std::move(event))) {
            m_dirty = true;
        }
    }
}

void RemoteApp::mark_used_now(const ConnectionId& id) { m_mirror.set_last_used(id, "just now"); }

void RemoteApp::delete_connection(const ConnectionId& id) {
    m_mirror.remove(id);
    const actions::RemoteAction action = actions::DeleteConnection{id};
    // A failure is logged by the host; the next synchronisation shows what the document holds.
    (void)m_action_host.dispatch_with_context(actions::kRemoteActionKind, actions::encode_action(action),
                                              doc::window_context(action));
    if (m_selection == id) {
        m_selection = doc::first_in_list_order(m_mirror.profiles(), m_search);
    }
    m_dirty = true;
}

void RemoteApp::show_session_page(const ConnectionId& id) {
    m_view = ViewMode::session(id);
    m_dirty = true;
}

void RemoteApp::show_list_page() {
    m_view = ViewMode::list();
    m_dirty = true;
}

void RemoteApp::show_new_connection_form() {
    m_view = ViewMode::new_connection();
    m_dirty = true;
}

void RemoteApp::show_edit_form(const ConnectionId& id) {
    m_view = ViewMode::edit(id);
    m_dirty = true;
}

void RemoteApp::clear_remote_image() {
    m_remote_image.reset();
    m_dirty = true;
}

void RemoteApp::apply_layout(const pemu_ui::Rect& bounds, double scale) {
    if (bounds != m_bounds || scale != m_scale) {
        m_bounds = bounds;
        m_scale = scale;
        m_dirty = true;
    }
}

bool RemoteApp::wants_another_frame() const {
    // A live session's picture and status change without any event reaching the window.
    auto status = m_controller.session_status();
    return status.has_value() && status->is_live() && !std::holds_alternative<StaticSlot>(m_controller.slot());
}

void RemoteApp::add_damage(std::vector<pemu_ui::Rect>& damage) const {
    if (m_dirty) {
        damage.push_back(m_bounds);
    }
}

pemu_ui::PerformOutcome RemoteApp::perform_operation(std::uint8_t declared_type, std::string_view kind,
                                                     std::string_view payload) {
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
    if (!m_controller.session_status()) {
        return view;
    }
    view.connection = m_controller.session_connection();
    view.ssh_connected = m_controller.ssh_connected();
    if (view.connection) {
        if (auto check = m_controller.host_key_check(*view.connection)) {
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
    return doc::resources_from_document(document, session_state_view());
}

void RemoteApp::refresh_session_image() {
    std::visit(actions::Overloaded{
                   [&](ssh::SshSession& ssh) {
                       // Draining also releases the worker when it waits on a full output queue.
                       if (ssh.drain_output()) {
                           m_dirty = true;
                       }
                   },
                   [&](rfb::VncSession& vnc) {
                       if (auto frame = vnc.take_newer_frame()) {
                           m_remote_image = pemu_ui::Image::of(++m_image_ids, frame->width(), frame->height(),
                                                               frame->shared_pixels());
                           m_dirty = true;
                       }
                   },
                   [&](device::DeviceSession& device) {
                       if (auto picture = device.take_picture()) {
                           auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(picture->pixels));
                           m_remote_image = pemu_ui::Image::of(++m_image_ids, static_cast<int>(picture->width),
                                                               static_cast<int>(picture->height), std::move(pixels));
                           m_dirty = true;
                       }
                   },
                   [](auto&) {},
               },
               m_controller.slot());
}

void RemoteApp::paint(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text) {
    refresh_session_image();
    const auto& colors = pemu_ui::Colors::dark();
    scene.fill(pemu_ui::RectShape{m_bounds}, colors.window_background);
    const bool narrow = m_bounds.width() < 720;
    const double x0 = m_bounds.x0 + 24;
    const auto title = text.draw_text_weighted(scene, narrow ? "Remote" : "Remote Machines", {x0, m_bounds.y0 + 16}, 22,
                                               pemu_ui::FontWeight::Bold, colors.strong_text);
    double y = m_bounds.y0 + 16 + title.height + 20;
    if (m_view.page == ViewMode::Page::Session && m_view.connection) {
        paint_session_summary(scene, text, y);
    } else {
        paint_connection_rows(scene, text, y);
    }
    if (const auto& notice = m_controller.notice()) {
        text.draw_text(scene, *notice, {x0, m_bounds.y1 - 40}, 13, colors.warning, m_bounds.width() - 48);
    }
}

// A plain rendering of the saved connections and the session until the full pages arrive: one
// row per connection in list order, and the session's status with its message.
void RemoteApp::paint_connection_rows(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text, double y) {
    const auto& colors = pemu_ui::Colors::dark();
    const auto& profiles = m_mirror.profiles();
    if (profiles.empty()) {
        text.draw_text(scene, "No saved connections yet.", {m_bounds.x0 + 24, y}, 13, colors.muted_text);
        return;
    }
    constexpr double kRowHeight = 44;
    for (std::size_t index : actions::list_order(profiles, m_search)) {
        if (y + kRowHeight > m_bounds.y1 - 48) {
            break;
        }
        const auto& p = profiles[index];
        const pemu_ui::Rect row{m_bounds.x0 + 16, y, m_bounds.x1 - 16, y + kRowHeight - 4};
        if (m_selection == p.id) {
            scene.fill(pemu_ui::RoundedRect{row, 8}, colors.raised_edge);
        }
        text.draw_text_weighted(scene, actions::profile_title(p), {row.x0 + 12, row.y0 + 4}, 14,
                                pemu_ui::FontWeight::Semibold, colors.strong_text);
        const std::string port = p.port != 0 ? fmt::format(":{}", p.port) : std::string();
        const std::string detail =
            fmt::format("{}  ·  {}{}  ·  {}", actions::kind_document_text(p.kind), p.host, port, p.last_used);
        text.draw_text(scene, detail, {row.x0 + 12, row.y0 + 22}, 12, colors.muted_text);
        y += kRowHeight;
    }
}

void RemoteApp::paint_session_summary(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text, double y) {
    const auto& colors = pemu_ui::Colors::dark();
    const auto* profile = m_mirror.find(*m_view.connection);
    const double x0 = m_bounds.x0 + 24;
    text.draw_text_weighted(scene, profile != nullptr ? actions::profile_title(*profile) : "Session", {x0, y}, 16,
                            pemu_ui::FontWeight::Semibold, colors.strong_text);
    const auto status = m_controller.session_status();
    const std::string name = status ? support::worker_status_name(status->kind) : "Not connected";
    const bool bad = status && (status->kind == support::WorkerStatus::Kind::Failed ||
                                status->kind == support::WorkerStatus::Kind::Unavailable);
    text.draw_text(scene, name, {x0, y + 28}, 13, bad ? colors.error : colors.muted_text);
    if (status && !status->message.empty()) {
        text.draw_text(scene, status->message, {x0, y + 50}, 13, colors.muted_text, m_bounds.width() - 48);
    }
    const pemu_ui::Rect area{x0, y + 80, m_bounds.x1 - 24, m_bounds.y1 - 48};
    if (area.width() <= 0 || area.height() <= 0) {
        return;
    }
    if (const auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot())) {
        paint_terminal(scene, text, *ssh, area);
    } else if (m_remote_image && m_remote_image->width > 0 && m_remote_image->height > 0) {
        // Scale to fit, never up, centred in the area.
        const double scale = std::min({1.0, area.width() / m_remote_image->width, area.height() / m_remote_image->height});
        const double left = area.x0 + (area.width() - m_remote_image->width * scale) / 2;
        scene.push_clip(area);
        scene.fill(pemu_ui::RectShape{pemu_ui::Rect{0, 0, static_cast<double>(m_remote_image->width),
                                                    static_cast<double>(m_remote_image->height)}},
                   pemu_ui::ImageBrush{*m_remote_image}, pemu_ui::Affine::scale_translate(scale, left, area.y0));
        scene.pop_clip();
    }
}

void RemoteApp::paint_terminal(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text, const ssh::SshSession& session,
                               const pemu_ui::Rect& area) {
    const auto& palette = pemu_ui::TerminalPalette::dark();
    scene.fill(pemu_ui::RoundedRect{area, 6}, palette.background);
    constexpr double kFontSize = 13;
    constexpr double kLineHeight = 17;
    const auto lines = session.screen_lines();
    double y = area.y0 + 8;
    scene.push_clip(area);
    for (const auto& line : lines) {
        if (!line.empty()) {
            text.draw_text_weighted(scene, line, {area.x0 + 10, y}, kFontSize, pemu_ui::FontWeight::Regular,
                                    palette.foreground, 0, pemu_ui::FontFamily::Monospace);
        }
        y += kLineHeight;
    }
    scene.pop_clip();
}

} // namespace remote::app
