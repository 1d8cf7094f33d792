/*
 * Turns an accessibility tree into names, numeric ids, action bindings and JSON. Role and action
 * names come from tables indexed by enum value, and numeric ids from a byte hash of the text id.
 * Bindings come from a depth-first walk that keeps the first node for each id. The JSON form is
 * built recursively as an ordered object, so keys keep their insertion order.
 */
#include "platform/ui/AccessNode.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pemu_ui {

namespace {

using Json = nlohmann::ordered_json;

// Indexed by the AccessRole value, so this order must match the enum's declaration order.
constexpr std::array<std::string_view, 15> kRoleNames = {
    "window", "dialog", "group", "toolbar", "list", "list item", "button", "toggle button", "radio button",
    "text field", "label", "heading", "terminal", "remote screen", "password field",
};

// Indexed by the SemanticActionKind value both ways, by name and from name, so the order must
// match the enum.
constexpr std::array<std::string_view, 8> kActionNames = {
    "activate", "focus", "toggle", "set-value", "scroll-into-view", "increment", "decrement", "show-menu",
};

/// What each role can be asked to do.
std::vector<SemanticActionKind> kinds_for(AccessRole role) {
    using K = SemanticActionKind;
    // Every role not listed, buttons and containers included, offers only Activate. No role here
    // is ever given Increment, Decrement or ShowMenu.
    switch (role) {
    case AccessRole::ToggleButton:
    case AccessRole::RadioButton: return {K::Activate, K::Toggle};
    case AccessRole::TextField:
    case AccessRole::PasswordField: return {K::Activate, K::Focus, K::SetValue};
    case AccessRole::ListItem: return {K::Activate, K::Focus, K::ScrollIntoView};
    default: return {K::Activate};
    }
}

void collect(const AccessNode& node, std::vector<SemanticBinding>& out) {
    if (node.id) {
        // A linear search over the bindings gathered so far: a later node repeating an id is
        // skipped, so the first in depth-first order wins.
        const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& b) { return b.id == *node.id; });
        if (!seen) {
            // A node with a text id but no numeric id gets the hash of its text id. present is
            // true whenever the node has bounds.
            out.push_back(SemanticBinding{*node.id, node.node_id.value_or(access_node_id(*node.id)), node.role,
                                          kinds_for(node.role), node.bounds.has_value()});
        }
    }
    // Children are walked even under nodes without an id, so bound nodes inside plain containers
    // are still found.
    for (const auto& child : node.children) {
        collect(child, out);
    }
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json flag_or_null(const std::optional<bool>& flag) { return flag ? Json(*flag) : Json(nullptr); }

// Every key is written on every node, as null when absent, so each object has the same shape.
// Children recurse, so the nesting follows the tree.
Json to_json(const AccessNode& node) {
    Json out;
    out["role"] = access_role_name(node.role);
    out["label"] = text_or_null(node.label);
    out["description"] = text_or_null(node.description);
    // A secret is never written out, whatever the caller put in the node.
    out["value"] = node.role == AccessRole::PasswordField ? Json(nullptr) : text_or_null(node.value);
    out["id"] = text_or_null(node.id);
    // Zero-padded to 16 digits: 255 comes out as 0x00000000000000ff.
    out["node_id"] = node.node_id ? Json(fmt::format("0x{:016x}", *node.node_id)) : Json(nullptr);
    out["bounds"] = node.bounds ? Json::array({node.bounds->x0, node.bounds->y0, node.bounds->x1, node.bounds->y1})
                                : Json(nullptr);
    out["focused"] = node.focused;
    out["selected"] = node.selected;
    out["toggled"] = flag_or_null(node.toggled);
    out["expanded"] = flag_or_null(node.expanded);
    out["modal"] = node.modal;
    Json children = Json::array();
    for (const auto& child : node.children) {
        children.push_back(to_json(child));
    }
    out["children"] = std::move(children);
    return out;
}

} // namespace

// at() throws std::out_of_range for a value past the table rather than reading beyond it.
std::string_view access_role_name(AccessRole role) { return kRoleNames.at(static_cast<std::size_t>(role)); }

std::uint64_t access_node_id(std::string_view id) {
    constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
    constexpr std::uint64_t kPrime = 0x100000001b3ULL;
    std::uint64_t hash = kOffsetBasis;
    for (unsigned char byte : id) {
        hash = (hash ^ byte) * kPrime;
    }
    // Folds in the trailing byte with the same xor-then-multiply step the loop uses.
    return (hash ^ 0xFFu) * kPrime;
}

AccessNode AccessNode::of(AccessRole role, std::optional<std::string> label) {
    AccessNode node;
    node.role = role;
    node.label = std::move(label);
    return node;
}

// Called on a temporary, as in AccessNode::of(role).identified("x", false). The numeric id is set
// either way, but without bound no text id is set, so the node shows a node_id in JSON and gets no
// binding.
AccessNode AccessNode::identified(std::string_view text_id, bool bound) && {
    node_id = access_node_id(text_id);
    if (bound) {
        id = std::string(text_id);
    }
    return std::move(*this);
}

AccessNode AccessNode::with_children(std::vector<AccessNode> nodes) && {
    children = std::move(nodes);
    return std::move(*this);
}

std::string_view semantic_action_name(SemanticActionKind kind) {
    return kActionNames.at(static_cast<std::size_t>(kind));
}

std::optional<SemanticActionKind> semantic_action_from_name(std::string_view name) {
    // Exact, case-sensitive comparison; the index found is cast back to the enum, and an unknown
    // name gives nullopt.
    for (std::size_t i = 0; i < kActionNames.size(); ++i) {
        if (kActionNames[i] == name) {
            return static_cast<SemanticActionKind>(i);
        }
    }
    return std::nullopt;
}

std::vector<SemanticBinding> semantic_action_bindings(const AccessNode& root) {
    std::vector<SemanticBinding> out;
    collect(root, out);
    return out;
}

// Indent -1 writes compact output on one line, and false for ensure_ascii leaves non-ASCII
// characters unescaped.
std::string access_tree_json(const AccessNode& root) {
    // Labels and values often carry text from outside the program (names a user typed, names a
    // peer reports), which need not be UTF-8; the default dump would throw on such bytes, so
    // they come out as U+FFFD instead.
    return to_json(root).dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace pemu_ui
