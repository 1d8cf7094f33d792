#pragma once

// The ATK objects that stand for accessibility nodes on the desktop bus. An object holds only
// its node's key and the host it asks for everything else, so it always answers from the
// host's current snapshot; once its node is gone the host forgets it and it reports itself
// defunct. Nodes that can be acted on offer the Action interface, text fields also Text and
// EditableText; a terminal offers Text (read only) and the window's frame the window events.
// UI thread only, like every GLib call of the bridge.

#include <atk/atk.h>
#include <cstdint>
#include <string>

#include "platform/ui/AccessNode.h"
#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/atspi/AccessSnapshot.h"

namespace pemu_ui::atspi {

class NodeHost {
public:
    virtual ~NodeHost() = default;
    /// The node's current data, or nullptr once it is gone. Asking marks that a client is
    /// reading the tree.
    virtual const FlatNode* node(std::uint64_t key) = 0;
    /// The children of `key` (kApplicationKey: the application's one window node).
    virtual std::vector<std::uint64_t> children(std::uint64_t key) = 0;
    /// The object of `key` (kApplicationKey: the application), not referenced.
    virtual AtkObject* object(std::uint64_t key) = 0;
    virtual const std::string& application_name() = 0;
    /// Hands `action` to the widget for the node; true when it was carried out.
    virtual bool act(std::uint64_t key, const SemanticAction& action) = 0;
    /// Where the window's top left corner is on the screen, in logical pixels.
    virtual Point window_origin() = 0;
    /// Whether the window has the keyboard focus (its frame is then active).
    virtual bool window_active() = 0;
};

/// The object of `host`'s application (role application, the window as its one child).
[[nodiscard]] AtkObject* new_application_object(NodeHost& host);
/// A new object for the node `key` of `role`; `bound` when the node can be acted on.
[[nodiscard]] AtkObject* new_node_object(NodeHost& host, std::uint64_t key, AccessRole role, bool bound);
/// Cuts the object off its host: it answers as defunct from now on.
void detach_object(AtkObject* object);
/// Tells readers the window gained (`active`) or lost the keyboard focus: the frame's active
/// state changes and, from a frame, the window event follows.
void notify_window_active(AtkObject* frame, bool active);

/// The text a node's Text interface reads: a terminal's content, else the node's value.
[[nodiscard]] std::string readable_text(const AccessNode& node);

/// The ATK role a node of `role` is shown with.
[[nodiscard]] AtkRole atk_role_for(AccessRole role);

} // namespace pemu_ui::atspi
