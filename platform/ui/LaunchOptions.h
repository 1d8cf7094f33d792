#pragma once

#include <optional>
#include <span>
#include <string>

#include "support/Result.h"

namespace pemu_ui::launch {

/// The launcher's command line: `[--surface NAME] [--screenshot FILE.png [--size WxH] [--scale S]]`.
struct LaunchOptions {
    std::string surface;
    std::optional<std::string> screenshot_path;
    int width = 0;  ///< 0: the descriptor's initial size
    int height = 0;
    double scale = 1.0;
    bool help = false;
};

/// Parses the arguments after the program name. Errors are one sentence for the user.
support::Result<LaunchOptions> parse_launch_options(std::span<const char* const> args);

/// The usage text, with the program name.
std::string launch_usage(std::string_view program);

} // namespace pemu_ui::launch
