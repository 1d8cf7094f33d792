#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/actions/ActionHost.h"
#include "actions/ResourceTree.h"
#include "app/ControllerContext.h"
#include "app/SampleWorkspace.h"
#include "app/SessionController.h"
#include "app/ViewMode.h"
#include "device/SessionIdCounter.h"
#include "doc/ConnectionMirror.h"
#include "platform/relay/RequestEndpoint.h"
#include "platform/ui/Widget.h"

namespace remote::app {

/// How a RemoteApp was built.
enum class AppMode { Normal, Sample };

/// The application object: owns every piece of UI-thread state and implements the toolkit's
/// widget interface. UI thread only.
class RemoteApp final : public pemu_ui::Widget, private ControllerContext {
public:
    /// The launch constructor: normal or sample mode by PEMU_REMOTE_SAMPLE, then the review
    /// surface named in the context (an unknown name does nothing).
    static std::unique_ptr<RemoteApp> create(const std::string& review_surface);
    /// Empty lists, no review surface, no environment read.
    static std::unique_ptr<RemoteApp> create_plain();

    RemoteApp(AppMode mode, std::vector<actions::ConnectionProfile> connections,
              std::vector<DiscoveredDevice> devices);
    RemoteApp(const RemoteApp&) = delete;
    RemoteApp& operator=(const RemoteApp&) = delete;
    ~RemoteApp() override;

    [[nodiscard]] AppMode mode() const { return m_mode; }
    /// The review surface applied at construction, empty when none was.
    [[nodiscard]] const std::string& applied_surface() const { return m_applied_surface; }
    [[nodiscard]] const ViewMode& view() const { return m_view; }
    [[nodiscard]] const std::optional<actions::ConnectionId>& selection() const { return m_selection; }
    [[nodiscard]] const std::vector<actions::ConnectionProfile>& connections() const { return m_mirror.profiles(); }
    [[nodiscard]] const std::vector<DiscoveredDevice>& discovered_devices() const { return m_devices; }
    [[nodiscard]] const std::optional<bool>& pending_flap_request() const { return m_pending_flap_open; }
    [[nodiscard]] SessionController& controller() { return m_controller; }
    [[nodiscard]] const SessionController& controller() const { return m_controller; }

    // Widget interface.
    [[nodiscard]] std::string_view type_name() const override { return "remote::app::RemoteApp"; }
    [[nodiscard]] std::string_view name() const override { return "RemoteApp"; }
    pemu_ui::relay::RequestEndpoint* request_endpoint() override { return &m_device_requests; }
    void device_event(pemu_ui::relay::DeviceEvent&& event) override;
    pemu_ui::ActionHost* action_host() override { return &m_action_host; }
    void document_changed(pemu_ui::doc::Document& document) override;
    [[nodiscard]] bool document_pending_until_synchronised() const override { return m_mirror.document_pending(); }
    void apply_layout(const pemu_ui::Rect& bounds, double scale) override;
    void paint(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text) override;
    bool handle_event(const pemu_ui::Event& event) override;
    [[nodiscard]] pemu_ui::Rect bounds() const override { return m_bounds; }
    void set_reduced_motion(bool reduced) override { m_reduced_motion = reduced; }
    [[nodiscard]] bool wants_another_frame() const override;
    [[nodiscard]] bool needs_repaint() const override { return m_dirty; }
    void add_damage(std::vector<pemu_ui::Rect>& damage) const override;
    void clear_repaint() override { m_dirty = false; }
    pemu_ui::PerformOutcome perform_operation(std::uint8_t declared_type, std::string_view kind,
                                              std::string_view payload) override;
    pemu_ui::BeginOutcome begin_operation(const pemu_ui::RequestId& request, std::uint8_t declared_type,
                                          std::string_view kind, std::string_view payload) override;
    pemu_ui::PollOutcome poll_operation(const pemu_ui::RequestId& request, bool cancel) override;
    [[nodiscard]] std::vector<pemu_actions::Resource> action_resources(
        const pemu_ui::doc::Document& document) const override;
    /// What the resource tree needs to know of the live session.
    [[nodiscard]] actions::SessionStateView session_state_view() const;

private:
    void apply_review_surface(std::string_view name);
    bool handle_key(const pemu_ui::KeyEvent& event);
    bool handle_binding(const pemu_ui::KeyEvent& event);
    bool send_key_to_session(const pemu_ui::KeyEvent& event);
    void move_selection(int step);
    /// Drains the SSH output into the terminal and takes the newest remote picture.
    void refresh_session_image();
    void paint_connection_rows(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text, double y);
    void paint_terminal(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text, const ssh::SshSession& session,
                        const pemu_ui::Rect& area);
    void paint_session_summary(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text, double y);
    void apply_sample_surface(std::string_view name);
    [[nodiscard]] const actions::ConnectionProfile* first_of_kind(actions::ConnectionKind kind) const;

    // ControllerContext.
    [[nodiscard]] const doc::ConnectionMirror& mirror() const override { return m_mirror; }
    void mark_used_now(const actions::ConnectionId& id) override;
    void delete_connection(const actions::ConnectionId& id) override;
    void show_session_page(const actions::ConnectionId& id) override;
    void show_list_page() override;
    void show_new_connection_form() override;
    void show_edit_form(const actions::ConnectionId& id) override;
    void leave_fullscreen() override { m_fullscreen = false; }
    void clear_remote_image() override;
    void release_keyboard_focus() override { m_focused_field.reset(); }
    void mark_dirty() override { m_dirty = true; }
    pemu_ui::relay::RequestEndpoint& device_requests() override { return m_device_requests; }
    device::SessionIdCounter& device_session_ids() override { return m_device_ids; }

    AppMode m_mode;
    std::string m_applied_surface;
    doc::ConnectionMirror m_mirror;
    std::optional<actions::ConnectionId> m_selection;
    std::string m_search;
    std::vector<DiscoveredDevice> m_devices;
    ViewMode m_view;
    pemu_ui::relay::RequestEndpoint m_device_requests;
    device::SessionIdCounter m_device_ids;
    pemu_ui::ActionHost m_action_host;
    SessionController m_controller;
    std::optional<pemu_ui::Image> m_remote_image;
    std::uint64_t m_image_ids = 0;
    std::optional<int> m_focused_field;
    std::optional<bool> m_pending_flap_open;
    pemu_ui::Rect m_bounds;
    double m_scale = 1.0;
    bool m_fullscreen = false;
    bool m_reduced_motion = false;
    bool m_dirty = true;
};

} // namespace remote::app
