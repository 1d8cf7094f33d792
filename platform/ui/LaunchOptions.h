#pragma once

#include <optional>
#include <span>
#include <string>

#include "support/Result.h"

namespace pemu_ui::launch {

/// The launcher's command line: `[--surface NAME] [--screenshot FILE.png] [--dump-accessibility FILE.json]
/// [--size WxH] [--scale S]`. Either output file makes the run headless; size and scale apply
/// only to a headless run.
struct LaunchOptions {
    std::string surface;
    std::optional<std::string> screenshot_path;
    std::optional<std::string> accessibility_path; ///< where the settled frame's tree goes as JSON
    int width = 0;  ///< 0: the descriptor's initial size
    int height = 0;
    double scale = 1.0;
    bool help = false;

    /// Whether the run renders without a window and exits.
    [[nodiscard]] bool headless() const { return screenshot_path || accessibility_path; }
};

/// Parses the arguments after the program name. Errors are one sentence for the user.
support::Result<LaunchOptions> parse_launch_options(std::span<const char* const> args);

/// The usage text, with the program name.
std::string launch_usage(std::string_view program);

} // namespace pemu_ui::launch
