#pragma once

// The accessibility tree a widget describes itself with, and the semantic actions assistive
// technology and automation address to its nodes by id. A widget builds the tree afresh on
// every request; the toolkit derives the action bindings from it and hands actions back to the
// widget with the node's id. UI thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/Geometry.h"

namespace pemu_ui {

enum class AccessRole : std::uint8_t {
    Window,
    Dialog,
    Group,
    Toolbar,
    List,
    ListItem,
    Button,
    ToggleButton,
    RadioButton,
    TextField,
    Label,
    Heading,
    Terminal,
    RemoteScreen,
    /// A field whose text is secret (a password): it takes SetValue like a text field, and its
    /// `value` never leaves the window — not in the JSON form, not on the desktop bus.
    PasswordField,
};

/// The role as lowercase words ("list item", "remote screen").
[[nodiscard]] std::string_view access_role_name(AccessRole role);

/// FNV-1a 64 over the id's UTF-8 bytes followed by one 0xFF byte: the numeric id a node with
/// this text id gets, the same on every rebuild.
[[nodiscard]] std::uint64_t access_node_id(std::string_view id);

struct AccessNode {
    AccessRole role = AccessRole::Group;
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<std::string> value;
    /// The text id handed back with semantic actions; only nodes that can be acted on have it.
    std::optional<std::string> id;
    /// access_node_id of the node's id text, also for nodes that are identified but not bound;
    /// none for containers without an id.
    std::optional<std::uint64_t> node_id;
    std::optional<Rect> bounds;
    bool focused = false;
    bool selected = false;
    std::optional<bool> toggled;  ///< none: not a toggle
    std::optional<bool> expanded; ///< none: not expandable
    bool modal = false;
    /// Text fields: the caret as a character offset into `value`; none when not known. Read by
    /// the desktop bridge, not part of the JSON form.
    std::optional<std::size_t> caret;
    /// Text fields: the selected characters as [start, end) offsets into `value`, when some are
    /// selected. Read by the desktop bridge, not part of the JSON form.
    std::optional<std::pair<std::size_t, std::size_t>> text_selection;
    /// Read-only text a screen reader reads through (a terminal's visible rows, one line each,
    /// joined by '\n'); `caret` counts into it. Read by the desktop bridge, not part of the JSON
    /// form.
    std::optional<std::string> content;
    std::vector<AccessNode> children;

    /// A node of `role` with `label`.
    static AccessNode of(AccessRole role, std::optional<std::string> label = std::nullopt);
    /// Identifies the node: sets its numeric id, and its text id too when `bound`.
    [[nodiscard]] AccessNode identified(std::string_view text_id, bool bound) &&;
    /// The node with `children` in place of its own.
    [[nodiscard]] AccessNode with_children(std::vector<AccessNode> children) &&;
};

enum class SemanticActionKind : std::uint8_t {
    Activate, ///< the default action
    Focus,
    Toggle,
    SetValue,
    ScrollIntoView,
    Increment,
    Decrement,
    ShowMenu,
};

/// The kind's name as automation spells it ("activate", "set-value", "scroll-into-view").
[[nodiscard]] std::string_view semantic_action_name(SemanticActionKind kind);
[[nodiscard]] std::optional<SemanticActionKind> semantic_action_from_name(std::string_view name);

struct SemanticAction {
    SemanticActionKind kind = SemanticActionKind::Activate;
    std::string value; ///< SetValue only
};

/// One node that accepts actions: its id, role, the kinds its role offers, and whether it is
/// on screen now (it has bounds from the last paint).
struct SemanticBinding {
    std::string id;
    std::uint64_t node_id = 0;
    AccessRole role = AccessRole::Button;
    std::vector<SemanticActionKind> kinds;
    bool present = false;
};

/// The bindings of every bound node of `root`, depth first in child order, one per id (the
/// first node with an id wins).
[[nodiscard]] std::vector<SemanticBinding> semantic_action_bindings(const AccessNode& root);

/// The tree as JSON (a password field's value is always null): one object per node with "role", "label",
/// "description", "value", "id", "node_id" ("0x" and 16 lowercase hex digits), "bounds" ([x0, y0, x1, y1]),
/// "focused", "selected", "toggled", "expanded", "modal" and "children", in that order; absent values as
/// null. Scripts read it: keep the form.
[[nodiscard]] std::string access_tree_json(const AccessNode& root);

} // namespace pemu_ui
