#pragma once

// The widget interface: what the launcher calls on the application's root widget. Every call
// comes from the UI thread. Defaults answer none, false or zero, so an application supplies
// only the operations it uses.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/actions/Resource.h"
#include "platform/discovery/DeviceDirectory.h"
#include "platform/ui/AccessNode.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Scene.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/TypedOperation.h"
#include "support/Wake.h"

namespace pemu_ui {

namespace doc {
class Document;
}
namespace relay {
class RequestEndpoint;
struct DeviceEvent;
} // namespace relay
class ActionHost;

using Clock = std::chrono::steady_clock;

/// What the window lends its widget for handling events between paints: the text renderer
/// that paints use (for hit testing text) and the clipboard. Both stay valid for as long as
/// the window delivers events and paints.
struct WindowServices {
    TextRenderer& text;
    Clipboard& clipboard;
};

class Widget {
  public:
    virtual ~Widget() = default;

    /// The type's name as reported to diagnostics ("remote::app::RemoteApp").
    [[nodiscard]] virtual std::string_view type_name() const = 0;

    /// The endpoint through which the widget's device requests leave and device events arrive;
    /// none when the widget does not talk to devices.
    virtual relay::RequestEndpoint* request_endpoint() { return nullptr; }
    /// An event from the device relay, delivered in order on the UI thread.
    virtual void device_event(relay::DeviceEvent&& /*event*/) {}
    /// The devices the platform currently knows of, whenever that list changes (the whole list
    /// each time, in a stable order), on the UI thread.
    virtual void discovered_devices_changed(const std::vector<discovery::DiscoveredDevice>& /*devices*/) {}

    /// The widget's action host, which the launcher binds to the application's action registry
    /// and the persisted document before the first document_changed; none when the widget
    /// dispatches no document actions.
    virtual ActionHost* action_host() { return nullptr; }

    /// The persisted document changed (at start, after a local commit from another window, or
    /// after a merge). The widget re-reads what it mirrors.
    virtual void document_changed(doc::Document& /*document*/) {}

    /// Whether the widget's content is still provisional until the first document_changed.
    [[nodiscard]] virtual bool document_pending_until_synchronised() const { return false; }

    /// Called once, before the first layout, with the window's services.
    virtual void attach_services(const WindowServices& /*services*/) {}

    /// Called once, before the first layout, with a wake that any thread may call when live
    /// content the widget's tick reads has changed (a session worker's output, picture or
    /// status). Wakes are gathered and the widget is ticked for them at most at frame pace. A
    /// widget whose live sources all wake it need not ask for polling. The wake may outlive the
    /// window; it then does nothing. Without this call (no event left for it) nothing wakes.
    virtual void attach_wake(support::Wake /*wake*/) {}

    /// The widget's rectangle and the display scale (physical pixels per logical pixel).
    virtual void apply_layout(const Rect& /*bounds*/, double /*scale*/) {}

    /// Paints the whole widget; the scene was cleared before the call.
    virtual void paint(Scene& /*scene*/, TextRenderer& /*text*/) {}

    /// An input event in logical pixels; true when the widget consumed it.
    virtual bool handle_event(const Event& /*event*/) { return false; }

    /// The pointer shape the widget wants where the pointer last was; the window applies it
    /// after every batch of events.
    [[nodiscard]] virtual CursorShape cursor_shape() const { return CursorShape::Arrow; }
    /// The caret of the text being edited, in logical pixels, so that the input method can
    /// place its candidate window beside it; none while no text field has focus.
    [[nodiscard]] virtual std::optional<Rect> text_input_rect() const { return std::nullopt; }

    [[nodiscard]] virtual std::string_view name() const { return {}; }
    [[nodiscard]] virtual Rect bounds() const { return {}; }

    virtual void set_reduced_motion(bool /*reduced*/) {}

    /// Called once per loop turn before the launcher decides whether to paint.
    virtual void tick(Clock::time_point /*now*/) {}

    /// True while the widget animates or shows live content: another frame is painted soon
    /// after this one, paced to the display.
    [[nodiscard]] virtual bool wants_another_frame() const { return false; }
    /// True while content may change without any event reaching the window (a live remote
    /// session that does not use the wake of `attach_wake`): the loop ticks the widget at frame
    /// pace, and the widget's tick marks it for repaint only when something did change.
    [[nodiscard]] virtual bool wants_polling() const { return false; }
    /// The next instant the widget's tick has something to do without any event (the end of a
    /// blink phase): the loop wakes for it even when idle. None: nothing is due, and nothing
    /// keeps an idle window awake.
    [[nodiscard]] virtual std::optional<Clock::time_point> wake_at() const { return std::nullopt; }
    /// True when something changed that must be painted.
    [[nodiscard]] virtual bool needs_repaint() const { return false; }
    /// Appends the rectangles to repaint while dirty (the whole widget for this application).
    virtual void add_damage(std::vector<Rect>& /*damage*/) const {}
    /// The launcher painted; the widget clears its repaint flag.
    virtual void clear_repaint() {}

    /// Typed operations of the action framework: `declared_type` is the operation type the
    /// framework declared (1 live, 2 view), `kind` the action kind and `payload` its JSON.
    virtual PerformOutcome perform_operation(std::uint8_t /*declared_type*/, std::string_view /*kind*/,
                                             std::string_view /*payload*/) {
        return op::NotMine{};
    }
    virtual BeginOutcome begin_operation(const RequestId& /*request*/, std::uint8_t /*declared_type*/,
                                         std::string_view /*kind*/, std::string_view /*payload*/) {
        return op::NotMine{};
    }
    virtual PollOutcome poll_operation(const RequestId& /*request*/, bool /*cancel*/) {
        return op::NothingYet{};
    }

    /// What automation can do right now, as resources with action specs; `document` is the
    /// persisted document the resources describe.
    [[nodiscard]] virtual std::vector<pemu_actions::Resource>
    action_resources(const doc::Document& /*document*/) const {
        return {};
    }

    /// A read-only view of live state that automation asks for by topic ("terminal"), as JSON
    /// text; none when the widget offers nothing under that topic now.
    [[nodiscard]] virtual std::optional<std::string> inspect(std::string_view /*topic*/) const {
        return std::nullopt;
    }

    /// The widget's accessibility tree, built afresh from its state; none when it has none.
    [[nodiscard]] virtual std::optional<AccessNode> accessibility_node() const { return std::nullopt; }
    /// Carries out `action` on the node bound to `id`; true when the widget handled it.
    virtual bool semantic_action(std::string_view /*id*/, const SemanticAction& /*action*/) { return false; }
    /// The bindings derived from the current tree.
    [[nodiscard]] virtual std::vector<SemanticBinding> semantic_bindings() const {
        const auto root = accessibility_node();
        return root ? semantic_action_bindings(*root) : std::vector<SemanticBinding>{};
    }
    /// Whether any binding is on screen now.
    [[nodiscard]] virtual bool any_binding() const {
        const auto bindings = semantic_bindings();
        return std::any_of(bindings.begin(), bindings.end(), [](const auto& b) { return b.present; });
    }
};

} // namespace pemu_ui
