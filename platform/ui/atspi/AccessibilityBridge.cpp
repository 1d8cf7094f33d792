#include "platform/ui/atspi/AccessibilityBridge.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <atk-bridge.h>

#include "platform/ui/atspi/AtkUtilHooks.h"
#include "platform/ui/atspi/BusProbe.h"

#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace pemu_ui::atspi {

namespace {

bool g_running = false;

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

/// The text between a common start and a common end, in characters.
struct TextEdit {
    gint position = 0;
    std::u32string removed;
    std::u32string inserted;
};

std::u32string characters(const std::string& text) {
    glong count = 0;
    gunichar* chars = g_utf8_to_ucs4_fast(text.c_str(), static_cast<glong>(text.size()), &count);
    std::u32string out(reinterpret_cast<const char32_t*>(chars), static_cast<std::size_t>(count));
    g_free(chars);
    return out;
}

std::string utf8(const std::u32string& text) {
    gchar* bytes = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(text.data()), static_cast<glong>(text.size()),
                                  nullptr, nullptr, nullptr);
    std::string out = bytes != nullptr ? bytes : "";
    g_free(bytes);
    return out;
}

TextEdit text_edit(const std::u32string& before, const std::u32string& after) {
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    return TextEdit{static_cast<gint>(prefix), before.substr(prefix, before.size() - prefix - suffix),
                    after.substr(prefix, after.size() - prefix - suffix)};
}

/// Tells readers what changed in a text field, so typed or set text is echoed like typing. The
/// "system" detail is what readers expect on edits that are not a paste.
void announce_text_change(AtkObject* target, const std::string& before, const std::string& after) {
    const TextEdit edit = text_edit(characters(before), characters(after));
    if (!edit.removed.empty()) {
        const std::string text = utf8(edit.removed);
        g_signal_emit_by_name(target, "text-remove::system", edit.position, static_cast<gint>(edit.removed.size()),
                              text.c_str());
    }
    if (!edit.inserted.empty()) {
        const std::string text = utf8(edit.inserted);
        g_signal_emit_by_name(target, "text-insert::system", edit.position, static_cast<gint>(edit.inserted.size()),
                              text.c_str());
    }
}

AtkStateType atk_state_for(AccessState state) {
    switch (state) {
    case AccessState::Focused: return ATK_STATE_FOCUSED;
    case AccessState::Selected: return ATK_STATE_SELECTED;
    case AccessState::Checked: return ATK_STATE_CHECKED;
    case AccessState::Expanded: return ATK_STATE_EXPANDED;
    }
    return ATK_STATE_INVALID;
}

} // namespace

support::Result<std::unique_ptr<AccessibilityBridge>> AccessibilityBridge::start(Widget& widget,
                                                                                 BridgeOptions options) {
    if (std::string_view(std::getenv("NO_AT_BRIDGE") ? std::getenv("NO_AT_BRIDGE") : "") == "1") {
        return support::fail("turned off by NO_AT_BRIDGE=1");
    }
    // Without a session bus the accessibility bus cannot be found; asking anyway would make
    // D-Bus try to start a session of its own and keep the window waiting.
    if (!env_set("DBUS_SESSION_BUS_ADDRESS") && !env_set("AT_SPI_BUS_ADDRESS")) {
        return support::fail("no D-Bus session bus");
    }
    // The launcher has looked at the session bus before SDL started; an accessibility bus named
    // directly is this bridge's alone to look at.
    if (env_set("AT_SPI_BUS_ADDRESS")) {
        if (auto reachable = probe_bus(std::getenv("AT_SPI_BUS_ADDRESS"), kBusProbeLimit); !reachable) {
            return support::fail("the accessibility bus " + reachable.error());
        }
    }
    if (g_running) {
        return support::fail("another window of this process publishes its tree already");
    }
    auto pump = GlibPump::open();
    if (!pump) {
        return support::fail(pump.error());
    }
    std::unique_ptr<AccessibilityBridge> bridge(new AccessibilityBridge(widget, std::move(options), std::move(*pump)));
    install_util_hooks(bridge->m_application);
    if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
        install_util_hooks(nullptr);
        return support::fail("cannot reach the accessibility bus");
    }
    bridge->m_connected = true;
    g_running = true;
    auto waker = control::ControlWaker::start(bridge->m_options.wake, bridge->m_pump.turn());
    if (!waker) {
        return support::fail(waker.error());
    }
    bridge->m_waker = std::move(*waker);
    return bridge;
}

AccessibilityBridge::AccessibilityBridge(Widget& widget, BridgeOptions options, GlibPump pump)
    : m_widget(widget), m_options(std::move(options)), m_pump(std::move(pump)) {
    m_application = new_application_object(*this);
    m_window_active = m_options.window_active ? m_options.window_active() : true;
}

AccessibilityBridge::~AccessibilityBridge() {
    // The waker stops first: the bus connection's descriptors close below.
    m_waker.reset();
    if (m_connected) {
        atk_bridge_adaptor_cleanup();
        g_running = false;
    }
    install_util_hooks(nullptr);
    for (auto& [key, object] : m_objects) {
        detach_object(object);
        g_object_unref(object);
    }
    m_objects.clear();
    release_gone_objects();
    detach_object(m_application);
    g_object_unref(m_application);
}

void AccessibilityBridge::release_gone_objects() {
    for (AtkObject* object : m_gone) {
        g_object_unref(object);
    }
    m_gone.clear();
}

void AccessibilityBridge::follow_window_focus() {
    if (!m_options.window_active) {
        return;
    }
    const bool active = m_options.window_active();
    if (active == m_window_active) {
        return;
    }
    m_window_active = active;
    if (AtkObject* frame = existing(m_snapshot.root)) {
        notify_window_active(frame, active);
        m_pump.wake();
    }
}

void AccessibilityBridge::pump() {
    // No request is being answered between turns: objects that left the tree can go now.
    release_gone_objects();
    follow_window_focus();
    if (m_dirty && m_client_seen) {
        rebuild(true);
    }
    // The context is only run while the waker is parked, so it never polls a descriptor the
    // context closed meanwhile. What the rebuild sent wakes the context, and with it the waker.
    if (!m_waker || !m_waker->parked()) {
        return;
    }
    auto fds = m_pump.turn();
    // A request may have acted on the widget; its answer is the next turn's rebuild.
    m_waker->resume(std::move(fds));
}

void AccessibilityBridge::rebuild(bool announce_changes) {
    m_dirty = false;
    const auto root = m_widget.accessibility_node();
    AccessSnapshot next = root ? flatten(*root) : AccessSnapshot{};
    const TreeChanges changes = diff(m_snapshot, next);
    const AccessSnapshot before = std::exchange(m_snapshot, std::move(next));
    m_built = true;
    if (announce_changes) {
        announce(changes, before);
    }
    for (const std::uint64_t key : changes.gone) {
        const auto it = m_objects.find(key);
        if (it != m_objects.end()) {
            detach_object(it->second);
            // A rebuild may run inside a request on that very object: it is let go between turns.
            m_gone.push_back(it->second);
            m_objects.erase(it);
        }
    }
    // What the rebuild announced waits in the bus connection's queue; waking the context has
    // the waker hand the loop a turn that sends it, instead of it waiting for another wake-up.
    if (announce_changes) {
        m_pump.wake();
    }
}

void AccessibilityBridge::announce(const TreeChanges& changes, const AccessSnapshot& before) {
    // Only objects a client has seen are announced: one it never reached is news to nobody.
    for (const auto& removed : changes.removed) {
        AtkObject* parent = removed.parent == kApplicationKey ? m_application : existing(removed.parent);
        AtkObject* child = existing(removed.child);
        if (parent != nullptr && child != nullptr) {
            g_signal_emit_by_name(parent, "children-changed::remove", removed.index, child);
        }
    }
    for (const auto& added : changes.added) {
        AtkObject* parent = added.parent == kApplicationKey ? m_application : existing(added.parent);
        if (parent != nullptr) {
            g_signal_emit_by_name(parent, "children-changed::add", added.index, object(added.child));
        }
    }
    for (const std::uint64_t key : changes.renamed) {
        if (AtkObject* target = existing(key)) {
            g_object_notify(G_OBJECT(target), "accessible-name");
        }
    }
    for (const std::uint64_t key : changes.redescribed) {
        if (AtkObject* target = existing(key)) {
            g_object_notify(G_OBJECT(target), "accessible-description");
        }
    }
    for (const std::uint64_t key : changes.revalued) {
        AtkObject* target = existing(key);
        const FlatNode* old_node = before.find(key);
        const FlatNode* new_node = m_snapshot.find(key);
        if (target == nullptr || old_node == nullptr || new_node == nullptr) {
            continue;
        }
        if (ATK_IS_TEXT(target)) {
            announce_text_change(target, readable_text(old_node->data), readable_text(new_node->data));
        } else {
            g_object_notify(G_OBJECT(target), "accessible-value");
        }
    }
    // After the text changes, so a reader echoes the character the caret moved over in the new text.
    for (const std::uint64_t key : changes.caret_moved) {
        AtkObject* target = existing(key);
        if (target != nullptr && ATK_IS_TEXT(target)) {
            g_signal_emit_by_name(target, "text-caret-moved", atk_text_get_caret_offset(ATK_TEXT(target)));
        }
    }
    for (const std::uint64_t key : changes.selection_changed) {
        AtkObject* target = existing(key);
        if (target != nullptr && ATK_IS_TEXT(target)) {
            g_signal_emit_by_name(target, "text-selection-changed");
        }
    }
    bool focus_announced = false;
    for (const auto& state : changes.states) {
        if (AtkObject* target = existing(state.key)) {
            atk_object_notify_state_change(target, atk_state_for(state.state), state.on);
            focus_announced |= state.state == AccessState::Focused && state.on && changes.focus == state.key;
        }
    }
    if (changes.focus) {
        // Focus is news even on a node no client has reached yet.
        AtkObject* focused = object(*changes.focus);
        if (focused != nullptr && !focus_announced) {
            atk_object_notify_state_change(focused, ATK_STATE_FOCUSED, TRUE);
        }
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (focused != nullptr) {
            atk_focus_tracker_notify(focused);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

AtkObject* AccessibilityBridge::existing(std::uint64_t key) const {
    const auto it = m_objects.find(key);
    return it == m_objects.end() ? nullptr : it->second;
}

const FlatNode* AccessibilityBridge::node(std::uint64_t key) {
    m_client_seen = true;
    return m_snapshot.find(key);
}

std::vector<std::uint64_t> AccessibilityBridge::children(std::uint64_t key) {
    m_client_seen = true;
    if (!m_built) {
        // The first client to look finds the tree; there is nobody to tell about it yet.
        rebuild(false);
    }
    return m_snapshot.children_of(key);
}

AtkObject* AccessibilityBridge::object(std::uint64_t key) {
    if (key == kApplicationKey) {
        return m_application;
    }
    if (AtkObject* found = existing(key)) {
        return found;
    }
    const FlatNode* flat = m_snapshot.find(key);
    if (flat == nullptr) {
        return nullptr;
    }
    AtkObject* made = new_node_object(*this, key, flat->data.role, flat->data.id.has_value());
    m_objects.emplace(key, made);
    return made;
}

bool AccessibilityBridge::act(std::uint64_t key, const SemanticAction& action) {
    const FlatNode* flat = m_snapshot.find(key);
    if (flat == nullptr || !flat->data.id) {
        return false;
    }
    const bool done = m_widget.semantic_action(*flat->data.id, action);
    if (done) {
        m_dirty = true;
        if (m_options.acted) {
            m_options.acted();
        }
        // A client that reads right after acting sees what its action did, even when its next
        // request is answered in the same turn.
        if (m_built) {
            rebuild(true);
        }
    }
    return done;
}

} // namespace pemu_ui::atspi
