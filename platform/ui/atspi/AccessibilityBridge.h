#pragma once

// Publishes a widget's accessibility tree on the desktop's accessibility bus, so screen
// readers and accessibility-based automation can read the window and act on it.
//
// ATK objects stand for the nodes and the desktop's ATK bridge speaks the bus protocol. The
// bridge runs on GLib's main context, which this object pumps from the window loop's turns: a
// waker thread polls the context's descriptors (and a timer for its timeouts) and only wakes
// the loop, so a client's request is answered at once even while the window sleeps, and every
// request is answered on the UI thread from the widget's current tree.
//
// The tree is rebuilt only once a client has read it, after the window reported a change and at
// once after a client's action (so its next request sees what the action did); the rebuild is
// compared with the last one by node key, so unchanged nodes keep their objects and clients hear
// of exactly what changed, and the context is woken so what it announced is sent. The window's
// frame is active while the window has the keyboard focus. One bridge per process.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/ui/Widget.h"
#include "platform/ui/atspi/AccessSnapshot.h"
#include "platform/ui/atspi/AtkNodes.h"
#include "platform/ui/atspi/GlibPump.h"
#include "platform/ui/control/ControlWaker.h"
#include "support/Result.h"

namespace pemu_ui::atspi {

struct BridgeOptions {
    /// The application's name as assistive tools list it.
    std::string application_name;
    /// Wakes the window loop; called on the waker thread.
    std::function<void()> wake;
    /// The window's top left corner on the screen, in logical pixels.
    std::function<Point()> window_origin;
    /// A client acted on the widget: the window should repaint.
    std::function<void()> acted;
    /// Whether the window has the keyboard focus; asked once per turn. None: always active.
    std::function<bool()> window_active;
};

class AccessibilityBridge final : private NodeHost {
public:
    /// Connects to the accessibility bus. Fails quickly, with one sentence, when there is no
    /// session bus to find it on, when NO_AT_BRIDGE=1 asks for none, or when it cannot connect.
    [[nodiscard]] static support::Result<std::unique_ptr<AccessibilityBridge>> start(Widget& widget,
                                                                                     BridgeOptions options);
    ~AccessibilityBridge() override;
    AccessibilityBridge(const AccessibilityBridge&) = delete;
    AccessibilityBridge& operator=(const AccessibilityBridge&) = delete;

    /// The widget's tree may have changed (the window painted).
    void note_tree_changed() { m_dirty = true; }
    /// Brings the published tree up to date when a client reads it, answers what the bus
    /// delivered, and sets the waker watching again. UI thread, once per loop turn.
    void pump();

private:
    AccessibilityBridge(Widget& widget, BridgeOptions options, GlibPump pump);

    const FlatNode* node(std::uint64_t key) override;
    std::vector<std::uint64_t> children(std::uint64_t key) override;
    AtkObject* object(std::uint64_t key) override;
    const std::string& application_name() override { return m_options.application_name; }
    bool act(std::uint64_t key, const SemanticAction& action) override;
    Point window_origin() override { return m_options.window_origin ? m_options.window_origin() : Point{}; }
    bool window_active() override { return m_window_active; }

    void rebuild(bool announce);
    void release_gone_objects();
    /// Tells readers when the window gained or lost the keyboard focus since the last turn.
    void follow_window_focus();
    void announce(const TreeChanges& changes, const AccessSnapshot& before);
    AtkObject* existing(std::uint64_t key) const;

    Widget& m_widget;
    BridgeOptions m_options;
    GlibPump m_pump;
    AtkObject* m_application = nullptr;
    AccessSnapshot m_snapshot;
    /// The objects made so far, each holding one reference; made when a client first reaches
    /// the node or an event names it.
    std::unordered_map<std::uint64_t, AtkObject*> m_objects;
    /// Objects whose nodes are gone, detached, each holding one reference until the next turn.
    std::vector<AtkObject*> m_gone;
    bool m_built = false;
    bool m_client_seen = false;
    bool m_dirty = true;
    bool m_connected = false;
    bool m_window_active = true;
    std::unique_ptr<control::ControlWaker> m_waker;
};

} // namespace pemu_ui::atspi
