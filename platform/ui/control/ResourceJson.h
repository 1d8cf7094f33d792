#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "platform/actions/Resource.h"

namespace pemu_ui::control {

/// The resource tree as automation reads it: per resource "kind", "id", "title", "actions"
/// and "children"; per action "id", "title", "available", "reason" ({code, message} or null),
/// "inputs" ([{name, description, hint}]) and "operation_type" ("live", "view" or null).
[[nodiscard]] nlohmann::ordered_json resources_json(const std::vector<pemu_actions::Resource>& resources);

} // namespace pemu_ui::control
