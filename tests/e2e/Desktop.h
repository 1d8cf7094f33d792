#pragma once

// What an end-to-end test does on the X display and reads back from the window: xdotool input
// (pointer clicks at a node's painted bounds, typed text, keys) and the window's accessibility
// tree through remote-ctl, flattened into the nodes a test looks for.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/WindowProcess.h"

namespace e2e {

/// One node of the accessibility tree, with what the journeys look at.
struct Node {
    std::string role;
    std::string label;
    std::string value;
    std::string id;
    /// [x0, y0, x1, y1] in window pixels, when the node is painted.
    std::optional<std::array<double, 4>> bounds;
    bool focused = false;
    bool modal = false;
    std::optional<bool> toggled;
};

/// The window's tree, depth first; empty when the window did not answer or has no tree.
std::vector<Node> read_tree(const test_support::WindowProcess& window);
/// The first node with this id, or nothing.
std::optional<Node> find_id(const std::vector<Node>& nodes, const std::string& id);
/// The first node whose label starts with `prefix`, or nothing.
std::optional<Node> find_label(const std::vector<Node>& nodes, const std::string& prefix);
/// Reads the tree until `ready` holds for it or `limit` passes; the last tree read either way.
std::vector<Node> wait_for_tree(const test_support::WindowProcess& window,
                                const std::function<bool(const std::vector<Node>&)>& ready,
                                std::chrono::milliseconds limit = std::chrono::seconds(30));

/// xdotool on one X display.
class Desktop {
public:
    explicit Desktop(std::string display) : m_display(std::move(display)) {}

    /// Runs `xdotool ARGS...` and returns its exit status; standard output goes to `output`.
    int xdotool(const std::vector<std::string>& args, std::string* output = nullptr) const;
    /// Gives the window of `pid` the keyboard: there is no window manager to do it on a click.
    bool focus(const test_support::WindowProcess& window) const;
    /// Clicks the centre of the node `id` as the window paints it now; false when it has no bounds.
    bool click(const test_support::WindowProcess& window, const std::string& id) const;
    bool click_at(int x, int y) const;
    bool type(const std::string& text) const;
    bool key(const std::string& keys) const;
    /// The pointer's position on this display.
    std::optional<std::array<int, 2>> pointer() const;

private:
    std::string m_display;
};

} // namespace e2e
