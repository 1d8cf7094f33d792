/*
 * Drives xdotool on one X display and reads a window's accessibility tree back as flat records.
 * `read_tree` asks the window's control command for its tree as JSON and `flatten` turns it into a
 * depth-first list of `Node`. `find_id`, `find_label` and `wait_for_tree` search or re-read that
 * list. Each `Desktop` method builds an xdotool argument list and runs it with `DISPLAY` set to
 * the stored display. `click` reads a fresh tree to find where a node is painted.
 */
#include "e2e/Desktop.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "fixtures/TestSupport.h"

namespace e2e {

namespace {

using nlohmann::json;

std::string text_of(const json& node, const char* key) {
    const auto found = node.find(key);
    // A missing key or a non-string value gives an empty string, so an absent field reads the same
    // as an empty one.
    return found != node.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void flatten(const json& node, std::vector<Node>& out) {
    if (!node.is_object()) {
        return;
    }
    Node flat;
    flat.role = text_of(node, "role");
    flat.label = text_of(node, "label");
    flat.value = text_of(node, "value");
    flat.id = text_of(node, "id");
    const auto bounds = node.find("bounds");
    // Bounds are kept only with exactly four entries; a non-number entry becomes 0.0 rather than
    // dropping the whole box.
    if (bounds != node.end() && bounds->is_array() && bounds->size() == 4) {
        std::array<double, 4> box{};
        for (std::size_t i = 0; i < 4; ++i) {
            box[i] = (*bounds)[i].is_number() ? (*bounds)[i].get<double>() : 0.0;
        }
        flat.bounds = box;
    }
    flat.focused = node.value("focused", false);
    flat.modal = node.value("modal", false);
    const auto toggled = node.find("toggled");
    if (toggled != node.end() && toggled->is_boolean()) {
        flat.toggled = toggled->get<bool>();
    }
    // The parent is pushed before its children are walked, so every node comes before all of its
    // descendants in `out`.
    out.push_back(std::move(flat));
    const auto children = node.find("children");
    if (children != node.end() && children->is_array()) {
        for (const auto& child : *children) {
            flatten(child, out);
        }
    }
}

} // namespace

std::vector<Node> read_tree(const test_support::WindowProcess& window) {
    std::string output;
    // A nonzero exit status gives the same empty list as a window with no tree.
    if (window.ctl({"tree", "--json"}, &output) != 0) {
        return {};
    }
    // With exceptions off, unparsable output yields a discarded value instead of throwing, and the
    // list stays empty.
    const json tree = json::parse(output, nullptr, false);
    std::vector<Node> nodes;
    if (!tree.is_discarded()) {
        flatten(tree, nodes);
    }
    return nodes;
}

std::optional<Node> find_id(const std::vector<Node>& nodes, const std::string& id) {
    for (const auto& node : nodes) {
        if (node.id == id) {
            return node;
        }
    }
    return std::nullopt;
}

std::optional<Node> find_label(const std::vector<Node>& nodes, const std::string& prefix) {
    for (const auto& node : nodes) {
        // `rfind` from position 0 only matches at the start, so this tests whether the label
        // begins with `prefix`.
        if (node.label.rfind(prefix, 0) == 0) {
            return node;
        }
    }
    return std::nullopt;
}

std::vector<Node> wait_for_tree(const test_support::WindowProcess& window,
                                const std::function<bool(const std::vector<Node>&)>& ready,
                                std::chrono::milliseconds limit) {
    std::vector<Node> nodes;
    // The result of `wait_until` is dropped; the caller gets the last read either way and must
    // test it again.
    test_support::wait_until(
        [&] {
            nodes = read_tree(window);
            return ready(nodes);
        },
        limit);
    return nodes;
}

int Desktop::xdotool(const std::vector<std::string>& args, std::string* output) const {
    // `env` sets `DISPLAY` for this one run only, so `Desktop` objects on different displays do
    // not affect each other.
    std::vector<std::string> argv{"env", "DISPLAY=" + m_display, "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_command(argv, output);
}

bool Desktop::focus(const test_support::WindowProcess& window) const {
    // The window is mapped shortly after its control socket answers; search until it is.
    std::string found;
    const bool mapped = test_support::wait_until(
        [&] {
            found.clear();
            return xdotool({"search", "--onlyvisible", "--pid", std::to_string(window.pid())}, &found) == 0 &&
                   !found.empty();
        },
        std::chrono::seconds(30));
    if (!mapped) {
        return false;
    }
    // xdotool search prints one window id per line; only the first is used.
    const std::string id = found.substr(0, found.find('\n'));
    return test_support::wait_until(
        [&] {
            std::string focused;
            // Focus is requested and then read back, and this repeats until xdotool reports the
            // same window id.
            return xdotool({"windowfocus", id}) == 0 && xdotool({"getwindowfocus"}, &focused) == 0 &&
                   focused.substr(0, focused.find('\n')) == id;
        },
        std::chrono::seconds(10));
}

bool Desktop::click(const test_support::WindowProcess& window, const std::string& id) const {
    const auto node = find_id(read_tree(window), id);
    if (!node || !node->bounds) {
        return false;
    }
    const auto& b = *node->bounds;
    // The centre of [x0, y0, x1, y1] is used. For example, bounds 10,20,110,60 click at 60,40,
    // with halves cut off by the int cast.
    return click_at(static_cast<int>((b[0] + b[2]) / 2), static_cast<int>((b[1] + b[3]) / 2));
}

bool Desktop::click_at(int x, int y) const {
    return xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}) == 0;
}

bool Desktop::type(const std::string& text) const { return xdotool({"type", "--delay", "20", text}) == 0; }

// `--clearmodifiers` lifts modifiers held at the time, so they do not combine with `keys`.
bool Desktop::key(const std::string& keys) const { return xdotool({"key", "--clearmodifiers", keys}) == 0; }

std::optional<std::array<int, 2>> Desktop::pointer() const {
    std::string output;
    if (xdotool({"getmouselocation", "--shell"}, &output) != 0) {
        return std::nullopt;
    }
    std::istringstream lines(output);
    std::string line;
    std::optional<int> x;
    std::optional<int> y;
    while (std::getline(lines, line)) {
        // `--shell` output has lines like `X=` and `Y=`; `atoi` reads the digits after the `=`,
        // and both lines must be present.
        if (line.rfind("X=", 0) == 0) {
            x = std::atoi(line.c_str() + 2);
        } else if (line.rfind("Y=", 0) == 0) {
            y = std::atoi(line.c_str() + 2);
        }
    }
    if (!x || !y) {
        return std::nullopt;
    }
    return std::array<int, 2>{*x, *y};
}

} // namespace e2e
