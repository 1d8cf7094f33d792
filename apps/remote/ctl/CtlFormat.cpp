/*
 * Turns a window's JSON answers into indented text outlines for printing. Each public function
 * starts an empty string and passes it down, and the recursive helpers append to it, indenting two
 * spaces per level. Members that are missing or of the wrong type come out as empty text or 0
 * rather than as errors, so a partial answer still prints.
 */
#include "ctl/CtlFormat.h"

#include <fmt/format.h>

namespace remote::ctl {

namespace {

using Json = nlohmann::ordered_json;

/// The string member `name`, or empty for anything else.
std::string text_of(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// The integer member `name`, or 0 for anything else.
long long number_of(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

void action_line(const Json& action, const std::string& indent, std::string& out) {
    out += fmt::format("{}- {}  {}", indent, text_of(action, "id"), text_of(action, "title"));
    if (action.contains("operation_type") && action["operation_type"].is_string()) {
        out += fmt::format("  ({})", text_of(action, "operation_type"));
    }
    if (const auto inputs = action.find("inputs");
        inputs != action.end() && inputs->is_array() && !inputs->empty()) {
        out += "  inputs:";
        // Indexed rather than iterated: GCC's -O3 flow analysis reports a null dereference
        // inside the JSON library's const iterator here that cannot happen.
        const Json& list = *inputs;
        // Only the input names are shown, each followed by a bare '=': inputs named host and port
        // give "  inputs: host= port=".
        for (std::size_t i = 0; i < list.size(); ++i) {
            out += fmt::format(" {}=", text_of(list[i], "name"));
        }
    }
    // The action counts as unavailable only when "available" is the boolean false; a missing
    // member leaves it available.
    if (const auto available = action.find("available"); available != action.end() && *available == false) {
        const auto reason = action.find("reason");
        out +=
            reason != action.end() && reason->is_object()
                ? fmt::format("  unavailable: {}: {}", text_of(*reason, "code"), text_of(*reason, "message"))
                : std::string("  unavailable");
    }
    out += '\n';
}

void resource_lines(const Json& resource, int depth, std::string& out) {
    // Depth 2 gives four spaces.
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out += fmt::format("{}{}  {}\n", indent, text_of(resource, "id"), text_of(resource, "title"));
    if (const auto actions = resource.find("actions"); actions != resource.end() && actions->is_array()) {
        for (const auto& action : *actions) {
            // Actions sit two spaces deeper than their resource, and child resources go one level
            // deeper too, so a child's line lines up with its parent's actions.
            action_line(action, indent + "  ", out);
        }
    }
    if (const auto children = resource.find("children"); children != resource.end() && children->is_array()) {
        for (const auto& child : *children) {
            resource_lines(child, depth + 1, out);
        }
    }
}

void node_lines(const Json& node, int depth, std::string& out) {
    // A non-object entry, such as a string inside "children", prints nothing, and the walk does
    // not go below it.
    if (!node.is_object()) {
        return;
    }
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + text_of(node, "role");
    if (node.contains("label") && node["label"].is_string()) {
        out += fmt::format(" \"{}\"", text_of(node, "label"));
    }
    if (node.contains("value") && node["value"].is_string()) {
        out += fmt::format(" = \"{}\"", text_of(node, "value"));
    }
    if (node.contains("id") && node["id"].is_string()) {
        out += fmt::format(" [{}]", text_of(node, "id"));
    }
    out += '\n';
    if (const auto children = node.find("children"); children != node.end() && children->is_array()) {
        for (const auto& child : *children) {
            node_lines(child, depth + 1, out);
        }
    }
}

} // namespace

std::string resources_text(const Json& resources) {
    std::string out;
    // Anything but an array gives an empty string.
    if (resources.is_array()) {
        for (const auto& resource : resources) {
            resource_lines(resource, 0, out);
        }
    }
    return out;
}

std::string tree_text(const Json& tree) {
    std::string out;
    node_lines(tree, 0, out);
    return out;
}

std::string terminal_text(const Json& terminal) {
    std::string out;
    if (const auto lines = terminal.find("lines"); lines != terminal.end() && lines->is_array()) {
        for (const auto& line : *lines) {
            // A non-string entry still gives an empty line, so the printed rows keep their count
            // and order.
            out += (line.is_string() ? line.get<std::string>() : std::string()) + "\n";
        }
    }
    if (const auto cursor = terminal.find("cursor"); cursor != terminal.end() && cursor->is_object()) {
        // A missing or non-integer x or y prints as 0.
        out += fmt::format("cursor {},{}\n", number_of(*cursor, "x"), number_of(*cursor, "y"));
    }
    return out;
}

} // namespace remote::ctl
