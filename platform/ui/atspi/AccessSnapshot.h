#pragma once

// The accessibility tree flattened into nodes keyed by a number that stays the same across
// rebuilds, and the difference between two such snapshots as the events an assistive tool
// needs to follow it. Pure data: the desktop bridge turns the keys into accessible objects.
//
// A node with a numeric id is keyed by that id, its role and whether it can be acted on, so a
// node that keeps its id keeps its object (and a screen reader's place in the tree) while the
// widget rebuilds the tree around it; a node that changes role becomes a new object, because
// the interfaces an object offers cannot change. Containers without an id are keyed by their
// parent's key, role and position.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/ui/AccessNode.h"

namespace pemu_ui::atspi {

/// The key of the invisible parent above the root node (the application).
inline constexpr std::uint64_t kApplicationKey = 0;

struct FlatNode {
    /// The node without its children.
    AccessNode data;
    std::uint64_t parent = kApplicationKey;
    std::vector<std::uint64_t> children;
};

struct AccessSnapshot {
    /// kApplicationKey when there is no tree.
    std::uint64_t root = kApplicationKey;
    std::unordered_map<std::uint64_t, FlatNode> nodes;

    [[nodiscard]] const FlatNode* find(std::uint64_t key) const;
    /// The children of `key`; for kApplicationKey the root alone.
    [[nodiscard]] std::vector<std::uint64_t> children_of(std::uint64_t key) const;
    /// The key of the focused node, if any (the first one in tree order).
    [[nodiscard]] std::optional<std::uint64_t> focused() const;
};

[[nodiscard]] AccessSnapshot flatten(const AccessNode& root);

enum class AccessState : std::uint8_t { Focused, Selected, Checked, Expanded };

struct TreeChanges {
    struct ChildEvent {
        std::uint64_t parent = kApplicationKey;
        std::uint64_t child = 0;
        int index = 0;
        friend bool operator==(const ChildEvent&, const ChildEvent&) = default;
    };
    struct StateEvent {
        std::uint64_t key = 0;
        AccessState state = AccessState::Focused;
        bool on = false;
        friend bool operator==(const StateEvent&, const StateEvent&) = default;
    };
    /// Children that left a parent that stays, with their index before the change, in the
    /// order to announce them (highest index first, so each index is still right when read).
    std::vector<ChildEvent> removed;
    /// Children that joined a parent that existed before, with their index after the change,
    /// lowest first. The descendants of an added node come with it and have no event.
    std::vector<ChildEvent> added;
    std::vector<std::uint64_t> renamed;
    std::vector<std::uint64_t> redescribed;
    /// Value or text changes (a text field's content, a row's value).
    std::vector<std::uint64_t> revalued;
    /// Text fields whose caret moved (with or without a change of text).
    std::vector<std::uint64_t> caret_moved;
    /// Text fields whose selection changed, appeared or went.
    std::vector<std::uint64_t> selection_changed;
    std::vector<StateEvent> states;
    /// The node that gained focus, when focus moved to a node that has it now.
    std::optional<std::uint64_t> focus;
    /// Every key of `before` that is not in `after`: their objects are now defunct.
    std::vector<std::uint64_t> gone;
};

[[nodiscard]] TreeChanges diff(const AccessSnapshot& before, const AccessSnapshot& after);

} // namespace pemu_ui::atspi
