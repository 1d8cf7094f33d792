/*
 * Turns the action resource tree into JSON for automation clients. resources_json maps a list,
 * resource_json writes one resource and recurses into its children through resources_json, and
 * action_json writes each action with its availability, inputs and operation type. ordered_json
 * keeps keys in insertion order, so fields come out in the order written here.
 */
#include "platform/ui/control/ResourceJson.h"

namespace pemu_ui::control {

namespace {

using Json = nlohmann::ordered_json;

Json operation_type_json(const pemu_actions::ActionSpec& action) {
    const auto type = action.operation_type();
    if (!type) {
        // An action without an operation type gives JSON null, so the key is still present.
        return nullptr;
    }
    return *type == pemu_actions::OperationType::View ? "view" : "live";
}

Json action_json(const pemu_actions::ActionSpec& action) {
    Json out = Json::object();
    out["id"] = action.id();
    out["title"] = action.title();
    // available and reason come from the same optional, so available is true exactly when reason
    // is null.
    out["available"] = !action.unavailable().has_value();
    if (const auto& reason = action.unavailable()) {
        out["reason"] = Json{{"code", reason->code}, {"message", reason->message}};
    } else {
        out["reason"] = nullptr;
    }
    Json inputs = Json::array();
    for (const auto& input : action.inputs()) {
        inputs.push_back(
            Json{{"name", input.name}, {"description", input.description}, {"hint", input.hint}});
    }
    out["inputs"] = std::move(inputs);
    out["operation_type"] = operation_type_json(action);
    return out;
}

Json resource_json(const pemu_actions::Resource& resource) {
    Json out = Json::object();
    out["kind"] = resource.kind();
    out["id"] = resource.id();
    out["title"] = resource.title();
    Json actions = Json::array();
    for (const auto& action : resource.actions()) {
        actions.push_back(action_json(action));
    }
    out["actions"] = std::move(actions);
    // Recursion goes as deep as the tree does; a resource without children gets an empty array.
    out["children"] = resources_json(resource.children());
    return out;
}

} // namespace

nlohmann::ordered_json resources_json(const std::vector<pemu_actions::Resource>& resources) {
    Json out = Json::array();
    for (const auto& resource : resources) {
        out.push_back(resource_json(resource));
    }
    return out;
}

} // namespace pemu_ui::control
