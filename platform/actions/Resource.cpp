/*
 * Builds a tree of resources, each holding its actions and child resources by value, and searches
 * it by id.
 */
#include "platform/actions/Resource.h"

namespace pemu_actions {

Resource::Resource(std::string kind, std::string id, std::string title)
    : m_kind(std::move(kind)), m_id(std::move(id)), m_title(std::move(title)) {}

Resource& Resource::with_action(ActionSpec action) {
    m_actions.push_back(std::move(action));
    return *this;
}

Resource& Resource::with_child(Resource child) {
    m_children.push_back(std::move(child));
    return *this;
}

const ActionSpec* Resource::find_action(std::string_view id) const {
    for (const auto& action : m_actions) {
        if (action.id() == id) {
            return &action;
        }
    }
    return nullptr;
}

// Pre-order depth-first: this node first, then each child's subtree in order, so the first match
// wins when ids repeat.
const Resource* Resource::find(std::string_view id) const {
    if (m_id == id) {
        return this;
    }
    for (const auto& child : m_children) {
        if (const Resource* found = child.find(id)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace pemu_actions
