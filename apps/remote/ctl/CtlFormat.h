#pragma once

// The readable forms remote-ctl prints of what a window answers.

#include <string>

#include <nlohmann/json.hpp>

namespace remote::ctl {

/// Resources as an indented outline: each resource "ID  TITLE", each action beneath it
/// "- ID  TITLE" with its type, inputs and, when unavailable, the reason.
[[nodiscard]] std::string resources_text(const nlohmann::ordered_json& resources);

/// The accessibility tree as an indented outline: role, "label", = "value", [id].
[[nodiscard]] std::string tree_text(const nlohmann::ordered_json& tree);

/// The terminal's lines, then "cursor X,Y".
[[nodiscard]] std::string terminal_text(const nlohmann::ordered_json& terminal);

} // namespace remote::ctl
