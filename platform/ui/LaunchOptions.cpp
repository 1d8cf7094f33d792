/*
 * Turns the launcher's arguments into a LaunchOptions in one pass from left to right. A help flag
 * only sets a bit, each of the five known flags takes the next argument as its value, and anything
 * else stops parsing with a one-sentence error. Each value is checked when it is read: file names
 * must not be empty, each side of a size must be 1 to 16384, and a scale must be above 0 and at
 * most 8. After the loop the flags are checked together: size and scale need a headless run, and
 * the two output files must differ. A repeated flag replaces its earlier value.
 */
#include "platform/ui/LaunchOptions.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace pemu_ui::launch {

namespace {

constexpr int kMaxSide = 16384;
constexpr double kMaxScale = 8.0;

// Succeeds only when from_chars consumes the whole text, so "12px", "" and " 12" fail; a value too
// large for int gives result_out_of_range and also fails.
bool parse_int(std::string_view text, int& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

support::Result<void> parse_size(std::string_view text, LaunchOptions& options) {
    // Splits at the first 'x'. "800x600" gives 800 and 600, while "800x600x2" leaves "600x2" as
    // the height, which fails; an uppercase 'X' finds no split and fails.
    auto x = text.find('x');
    int w = 0;
    int h = 0;
    if (x == std::string_view::npos || !parse_int(text.substr(0, x), w) || !parse_int(text.substr(x + 1), h) ||
        w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
        return support::fail(fmt::format("--size expects WIDTHxHEIGHT between 1 and {}, got \"{}\"", kMaxSide, text));
    }
    // Both sides are stored only after both have passed, so width is never 0 after a successful
    // --size, which the headless check later relies on.
    options.width = w;
    options.height = h;
    return {};
}

support::Result<void> parse_scale(std::string_view text, LaunchOptions& options) {
    double s = 0;
    // "1.5" and "2e0" parse. "inf" and "nan" can parse but are stopped by isfinite, 0 and
    // negatives by s <= 0, and "8" passes while "8.01" fails.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), s);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(s) || s <= 0 || s > kMaxScale) {
        return support::fail(fmt::format("--scale expects a number above 0 and at most {}, got \"{}\"", kMaxScale, text));
    }
    options.scale = s;
    return {};
}

} // namespace

support::Result<LaunchOptions> parse_launch_options(std::span<const char* const> args) {
    LaunchOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        // Only these five flags take a value, so a bare word or a joined form such as
        // "--size=800x600" is reported as an unknown argument.
        const bool takes_value = arg == "--surface" || arg == "--screenshot" || arg == "--dump-accessibility" ||
                                 arg == "--size" || arg == "--scale";
        if (!takes_value) {
            return support::fail(fmt::format("unknown argument \"{}\"", arg));
        }
        // Checked before advancing i, so "--size" as the last argument gives "needs a value"
        // instead of reading past the end of args.
        if (i + 1 >= args.size()) {
            return support::fail(fmt::format("{} needs a value", arg));
        }
        // The value is taken as it stands even when it starts with "--": "--surface --size" makes
        // "--size" the surface name and does not treat it as a flag.
        const std::string_view value = args[++i];
        if (arg == "--surface") {
            // An empty name is accepted and equals the unset default.
            options.surface = std::string(value);
        } else if (arg == "--screenshot") {
            if (value.empty()) {
                return support::fail("--screenshot needs a file name");
            }
            options.screenshot_path = std::string(value);
        } else if (arg == "--dump-accessibility") {
            if (value.empty()) {
                return support::fail("--dump-accessibility needs a file name");
            }
            options.accessibility_path = std::string(value);
        } else if (arg == "--size") {
            if (auto r = parse_size(value, options); !r) {
                return support::fail(r.error());
            }
        } else if (auto r = parse_scale(value, options); !r) {
            return support::fail(r.error());
        }
    }
    // Runs after the loop because flags may come in any order, so "--size 640x480 --screenshot
    // a.png" passes. Scale is compared with exactly 1.0, so "--scale 1" without an output file is
    // still accepted.
    if (!options.headless() && (options.width != 0 || options.scale != 1.0)) {
        return support::fail("--size and --scale apply only with --screenshot or --dump-accessibility");
    }
    // Both files are written from one frame; the second would silently replace the first.
    if (options.screenshot_path && options.screenshot_path == options.accessibility_path) {
        return support::fail("--screenshot and --dump-accessibility need different files");
    }
    return options;
}

// The {0} placeholder repeats the program name on each usage line.
std::string launch_usage(std::string_view program) {
    return fmt::format("usage: {0} [--surface NAME]\n"
                       "       {0} [--surface NAME] --screenshot FILE.png [--dump-accessibility FILE.json]\n"
                       "           [--size WxH] [--scale S]\n"
                       "       {0} [--surface NAME] --dump-accessibility FILE.json [--size WxH] [--scale S]\n",
                       program);
}

} // namespace pemu_ui::launch
