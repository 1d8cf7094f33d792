#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/ResourceTree.h"
#include "app/CommandDispatcher.h"
#include "app/FormState.h"
#include "app/SampleWorkspace.h"
#include "app/SessionController.h"
#include "app/TextFields.h"
#include "app/UiCommand.h"
#include "app/ViewMode.h"
#include "app/WindowContext.h"
#include "app/WindowState.h"
#include "app/access/SemanticActions.h"
#include "app/shell/Shell.h"
#include "device/SessionIdCounter.h"
#include "doc/ConnectionMirror.h"
#include "platform/actions/ActionHost.h"
#include "platform/relay/RequestEndpoint.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Widget.h"

namespace remote::app {

/// How a RemoteApp was built.
enum class AppMode { Normal, Sample };

/// The application object and composition root: it owns every piece of UI-thread state (the
/// connection mirror, the window state and form, the text fields, the session controller, the
/// command dispatcher and the shell) and forwards the toolkit's widget operations to the part
/// that does each job. UI thread only.
class RemoteApp final : public pemu_ui::Widget {
  public:
    using Clock = std::chrono::steady_clock;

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
    [[nodiscard]] const ViewMode& view() const { return m_state.view; }
    [[nodiscard]] const std::optional<actions::ConnectionId>& selection() const { return m_state.selection; }
    [[nodiscard]] const std::vector<actions::ConnectionProfile>& connections() const {
        return m_mirror.profiles();
    }
    [[nodiscard]] const std::vector<DiscoveredDevice>& discovered_devices() const { return m_devices; }
    [[nodiscard]] const std::optional<bool>& pending_flap_request() const {
        return m_state.pending_flap_request;
    }
    [[nodiscard]] SessionController& controller() { return m_controller; }
    [[nodiscard]] const SessionController& controller() const { return m_controller; }
    [[nodiscard]] const WindowState& window_state() const { return m_state; }
    [[nodiscard]] const FormState& form() const { return m_form; }
    [[nodiscard]] const TextFields& text_fields() const { return m_fields; }
    [[nodiscard]] const Shell& shell() const { return m_shell; }

    /// Carries out a window command, as a click, a key binding or an accessibility action does.
    void dispatch(const UiCommand& command) { m_dispatcher.dispatch(command); }
    /// This machine's device id as the window shows it. The launch constructor looks it up
    /// the first time the device form is shown instead.
    void set_own_device_id(OwnDeviceId id) {
        m_state.own_device = std::move(id);
        m_state.dirty = true;
    }
    /// The instant source for events and paints; tests step it by hand.
    void set_clock(std::function<Clock::time_point()> clock) { m_clock = std::move(clock); }

    // Widget interface.
    [[nodiscard]] std::string_view type_name() const override { return "remote::app::RemoteApp"; }
    [[nodiscard]] std::string_view name() const override { return "RemoteApp"; }
    pemu_ui::relay::RequestEndpoint* request_endpoint() override { return &m_device_requests; }
    void device_event(pemu_ui::relay::DeviceEvent&& event) override;
    void
    discovered_devices_changed(const std::vector<pemu_ui::discovery::DiscoveredDevice>& devices) override;
    pemu_ui::ActionHost* action_host() override { return &m_action_host; }
    void document_changed(pemu_ui::doc::Document& document) override;
    [[nodiscard]] bool document_pending_until_synchronised() const override {
        return m_mirror.document_pending();
    }
    void attach_services(const pemu_ui::WindowServices& services) override;
    /// Sessions started from now on wake the window when their workers publish.
    void attach_wake(support::Wake wake) override { m_controller.set_wake(std::move(wake)); }
    void apply_layout(const pemu_ui::Rect& bounds, double scale) override;
    void paint(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text) override;
    bool handle_event(const pemu_ui::Event& event) override;
    /// The clipboard events copy to and paste from: the window system's once the window runs,
    /// a private one in memory before and without it (headless, tests).
    [[nodiscard]] pemu_ui::Clipboard& clipboard() { return m_services ? m_services->clipboard : m_own_clipboard; }
    [[nodiscard]] pemu_ui::CursorShape cursor_shape() const override;
    [[nodiscard]] std::optional<pemu_ui::Rect> text_input_rect() const override;
    [[nodiscard]] pemu_ui::Rect bounds() const override { return m_state.bounds; }
    void set_reduced_motion(bool reduced) override { m_shell.set_reduced_motion(reduced); }
    void tick(Clock::time_point now) override;
    [[nodiscard]] bool wants_another_frame() const override { return m_shell.wants_another_frame(); }
    /// Only a session whose worker cannot wake the window (one started before the window gave
    /// its wake) is polled.
    [[nodiscard]] bool wants_polling() const override {
        return !m_controller.session_wakes_window() && m_shell.wants_polling();
    }
    [[nodiscard]] std::optional<Clock::time_point> wake_at() const override { return m_shell.wake_at(); }
    [[nodiscard]] bool needs_repaint() const override { return m_state.dirty; }
    void add_damage(std::vector<pemu_ui::Rect>& damage) const override;
    void clear_repaint() override { m_state.dirty = false; }
    pemu_ui::PerformOutcome perform_operation(std::uint8_t declared_type, std::string_view kind,
                                              std::string_view payload) override;
    pemu_ui::BeginOutcome begin_operation(const pemu_ui::RequestId& request, std::uint8_t declared_type,
                                          std::string_view kind, std::string_view payload) override;
    pemu_ui::PollOutcome poll_operation(const pemu_ui::RequestId& request, bool cancel) override;
    [[nodiscard]] std::vector<pemu_actions::Resource>
    action_resources(const pemu_ui::doc::Document& document) const override;
    [[nodiscard]] std::optional<pemu_ui::AccessNode> accessibility_node() const override;
    bool semantic_action(std::string_view id, const pemu_ui::SemanticAction& action) override;
    /// "terminal": the live SSH terminal's grid as JSON (the form `remote-inspect vt --json`
    /// prints); nothing without a live SSH session or for any other topic.
    [[nodiscard]] std::optional<std::string> inspect(std::string_view topic) const override;
    /// What the resource tree needs to know of the live session.
    [[nodiscard]] actions::SessionStateView session_state_view() const;

  private:
    void apply_review_surface(std::string_view name);
    void apply_sample_surface(std::string_view name);
    [[nodiscard]] const actions::ConnectionProfile* first_of_kind(actions::ConnectionKind kind) const;
    /// The text renderer events measure with: the window's, or one of our own before the
    /// window lends its services (tests, headless rendering).
    pemu_ui::TextRenderer& event_text();

    AppMode m_mode;
    std::string m_applied_surface;
    doc::ConnectionMirror m_mirror;
    std::vector<DiscoveredDevice> m_devices;
    WindowState m_state;
    FormState m_form;
    TextFields m_fields;
    pemu_ui::relay::RequestEndpoint m_device_requests;
    device::SessionIdCounter m_device_ids;
    pemu_ui::ActionHost m_action_host;
    WindowContext m_context;
    SessionController m_controller;
    CommandDispatcher m_dispatcher;
    Shell m_shell;
    SemanticActions m_semantic_actions;

    std::function<Clock::time_point()> m_clock = [] { return Clock::now(); };
    std::optional<Clock::time_point> m_ticked;
    double m_scale = 1.0;
    std::optional<pemu_ui::WindowServices> m_services;
    std::unique_ptr<pemu_ui::TextRenderer> m_own_text;
    pemu_ui::MemoryClipboard m_own_clipboard;
};

} // namespace remote::app
