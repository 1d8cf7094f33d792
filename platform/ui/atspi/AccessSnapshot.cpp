/*
 * Flattens an accessibility tree into a map of 64-bit keys to FlatNodes, and compares two such
 * maps to produce the change events. Each FlatNode keeps its parent's key, its children's keys and
 * a copy of its own data with the subtree removed. kApplicationKey acts as a virtual root whose
 * only child is the snapshot's root. A node keeps the same key from one snapshot to the next only
 * while the inputs to its key stay the same: its node_id, or otherwise its parent's key and its
 * index, together with its role and whether it has an id.
 */
#include "platform/ui/atspi/AccessSnapshot.h"

#include <algorithm>
#include <unordered_set>

namespace pemu_ui::atspi {

namespace {

/// Mixes two numbers into one well-spread key (the finaliser of splitmix64).
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    std::uint64_t z = a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Works depth-first: each node is inserted before its children, and its list of child keys is
// filled in after them.
class Flattener {
public:
    explicit Flattener(AccessSnapshot& out) : m_out(out) {}

    std::uint64_t add(const AccessNode& node, std::uint64_t parent, std::size_t index) {
        // Without a node_id the key depends on position: if a sibling is inserted ahead of a node
        // at index 2, that node moves to index 3, gets a new key, and diff reports it as gone and
        // then added.
        const std::uint64_t base = node.node_id ? *node.node_id : mix(parent, index);
        // Role and the presence of an id are mixed in, so the same position or node_id with a
        // different role gives a different key.
        std::uint64_t key = mix(base, static_cast<std::uint64_t>(node.role) * 2 + (node.id ? 1 : 0));
        // Two nodes may share an id (the widget keeps the first for actions); the later one
        // still needs an object of its own.
        while (key == kApplicationKey || m_out.nodes.count(key) != 0) {
            // The probe is deterministic, so an identical tree produces the same colliding keys in
            // the same order each time it is flattened.
            key = mix(key, index + 1);
        }
        FlatNode& flat = m_out.nodes[key];
        flat.parent = parent;
        flat.data = node;
        // Children are kept only as keys, so the copied subtree is dropped.
        flat.data.children.clear();
        // The bridge reads text from the snapshot only: a secret field's text stays out of it.
        if (node.role == AccessRole::PasswordField) {
            flat.data.value.reset();
            flat.data.content.reset();
        }
        // The keys are collected in a local vector first because the reference flat may no longer
        // be valid once the recursive calls have inserted nodes.
        std::vector<std::uint64_t> children;
        children.reserve(node.children.size());
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            children.push_back(add(node.children[i], key, i));
        }
        // The map may have rehashed while the children were added.
        m_out.nodes[key].children = std::move(children);
        return key;
    }

private:
    AccessSnapshot& m_out;
};

// An unset toggled or expanded counts as false, so a change from unset to false is never
// announced.
bool state_of(const AccessNode& node, AccessState state) {
    switch (state) {
    case AccessState::Focused: return node.focused;
    case AccessState::Selected: return node.selected;
    case AccessState::Checked: return node.toggled.value_or(false);
    case AccessState::Expanded: return node.expanded.value_or(false);
    }
    return false;
}

// These are the only states that diff compares.
constexpr AccessState kTrackedStates[] = {AccessState::Focused, AccessState::Selected, AccessState::Checked,
                                          AccessState::Expanded};

/// The child events of one parent that exists before and after.
void diff_children(std::uint64_t parent, const std::vector<std::uint64_t>& before,
                   const std::vector<std::uint64_t>& after, TreeChanges& out) {
    if (before == after) {
        return;
    }
    const std::unordered_set<std::uint64_t> old_set(before.begin(), before.end());
    const std::unordered_set<std::uint64_t> new_set(after.begin(), after.end());
    // kept_before and kept_after hold the shared children in their old and new order. For example,
    // going from [A,B,C] to [A,C,D] gives [A,C] both times, so only B (index 1) is removed and D
    // (index 2) is added. Going from [A,C] to [C,A] counts as a reorder.
    std::vector<std::uint64_t> kept_before;
    std::vector<std::uint64_t> kept_after;
    std::copy_if(before.begin(), before.end(), std::back_inserter(kept_before),
                 [&](auto key) { return new_set.count(key) != 0; });
    std::copy_if(after.begin(), after.end(), std::back_inserter(kept_after),
                 [&](auto key) { return old_set.count(key) != 0; });
    // Children that stay in the same order only need the others announced; a reordering is
    // announced as every child leaving and coming back, which any client can follow.
    const bool reordered = kept_before != kept_after;
    // Removals run from the highest index down, so applying them one at a time never moves a
    // sibling that is still waiting to be removed.
    for (std::size_t i = before.size(); i-- > 0;) {
        if (reordered || new_set.count(before[i]) == 0) {
            out.removed.push_back({parent, before[i], static_cast<int>(i)});
        }
    }
    // Additions run in ascending order, so each index is the child's place in the final list once
    // the earlier additions have been applied.
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (reordered || old_set.count(after[i]) == 0) {
            out.added.push_back({parent, after[i], static_cast<int>(i)});
        }
    }
}

} // namespace

const FlatNode* AccessSnapshot::find(std::uint64_t key) const {
    const auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : &it->second;
}

// The virtual application node has the root as its single child, or no children if root is the
// application key itself.
std::vector<std::uint64_t> AccessSnapshot::children_of(std::uint64_t key) const {
    if (key == kApplicationKey) {
        return root == kApplicationKey ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{root};
    }
    const FlatNode* node = find(key);
    return node ? node->children : std::vector<std::uint64_t>{};
}

// Explores in preorder, pushing children in reverse so the first child is popped first; the result
// is the first focused node in tree order.
std::optional<std::uint64_t> AccessSnapshot::focused() const {
    std::vector<std::uint64_t> stack = children_of(kApplicationKey);
    while (!stack.empty()) {
        const std::uint64_t key = stack.back();
        stack.pop_back();
        const FlatNode& node = nodes.at(key);
        if (node.data.focused) {
            return key;
        }
        stack.insert(stack.end(), node.children.rbegin(), node.children.rend());
    }
    return std::nullopt;
}

AccessSnapshot flatten(const AccessNode& root) {
    AccessSnapshot out;
    out.root = Flattener(out).add(root, kApplicationKey, 0);
    return out;
}

// The loop goes only over the nodes in before. A node that exists only in after is reported
// through its parent's added list.
TreeChanges diff(const AccessSnapshot& before, const AccessSnapshot& after) {
    TreeChanges out;
    // The top-level child is compared first because the application key never appears in nodes.
    diff_children(kApplicationKey, before.children_of(kApplicationKey), after.children_of(kApplicationKey), out);
    for (const auto& [key, old_node] : before.nodes) {
        const FlatNode* new_node = after.find(key);
        if (new_node == nullptr) {
            out.gone.push_back(key);
            continue;
        }
        diff_children(key, old_node.children, new_node->children, out);
        const AccessNode& a = old_node.data;
        const AccessNode& b = new_node->data;
        if (a.label != b.label) {
            out.renamed.push_back(key);
        }
        if (a.description != b.description) {
            out.redescribed.push_back(key);
        }
        if (a.value != b.value || a.content != b.content) {
            out.revalued.push_back(key);
        }
        // A caret is reported only when after has one, so losing a caret produces no event.
        if (b.caret && a.caret != b.caret) {
            out.caret_moved.push_back(key);
        }
        if (a.text_selection != b.text_selection) {
            out.selection_changed.push_back(key);
        }
        for (const AccessState state : kTrackedStates) {
            if (state_of(a, state) != state_of(b, state)) {
                out.states.push_back({key, state, state_of(b, state)});
            }
        }
    }
    const auto focus = after.focused();
    // Focus is reported only when after has a focused node that differs from the one before;
    // losing focus altogether sets nothing.
    if (focus && focus != before.focused()) {
        out.focus = focus;
    }
    // The map's order is arbitrary; a fixed order keeps the announcements reproducible.
    std::sort(out.gone.begin(), out.gone.end());
    return out;
}

} // namespace pemu_ui::atspi
