#pragma once

#include <string>
#include <vector>

#include "platform/actions/ActionSpec.h"

namespace pemu_actions {

/// Something the application offers actions on: a kind ("remote.connection"), a unique id
/// ("remote.connection:<uuid>"), a title, its actions and child resources.
class Resource {
public:
    Resource(std::string kind, std::string id, std::string title);

    /// Appends an action.
    Resource& with_action(ActionSpec action);
    /// Appends a child resource.
    Resource& with_child(Resource child);

    [[nodiscard]] const std::string& kind() const { return m_kind; }
    [[nodiscard]] const std::string& id() const { return m_id; }
    [[nodiscard]] const std::string& title() const { return m_title; }
    [[nodiscard]] const std::vector<ActionSpec>& actions() const { return m_actions; }
    [[nodiscard]] const std::vector<Resource>& children() const { return m_children; }

    /// The action with this id, or null.
    [[nodiscard]] const ActionSpec* find_action(std::string_view id) const;
    /// This resource or a descendant with this id (depth first), or null.
    [[nodiscard]] const Resource* find(std::string_view id) const;

private:
    std::string m_kind;
    std::string m_id;
    std::string m_title;
    std::vector<ActionSpec> m_actions;
    std::vector<Resource> m_children;
};

} // namespace pemu_actions
