/*
 * Builds the toolkit's dark colour palette and its 256-entry terminal palette, each once on first
 * request through a function-local static, and supplies the colour arithmetic that widgets apply
 * to them. lift mixes each channel towards 1 and keeps alpha. with_alpha turns a colour back into
 * bytes with a new alpha. Both treat a NaN amount as 0 before clamping it to 0..1.
 */
#include "platform/ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace pemu_ui {

namespace {

Colors make_dark_colors() {
    Colors c;
    c.window_background = Color::rgb8(0x12, 0x14, 0x1a);
    c.panel = Color::rgb8(0x1b, 0x1e, 0x27);
    c.raised_edge = Color::rgb8(0x2a, 0x2f, 0x3c);
    c.strong_text = Color::rgb8(0xec, 0xee, 0xf3);
    c.muted_text = Color::rgb8(0x8d, 0x94, 0xa5);
    c.accent = Color::rgb8(0x6c, 0x8c, 0xff);
    c.focus = Color::rgb8(0x8a, 0xa4, 0xff);
    c.online = Color::rgb8(0x3d, 0xd6, 0x8c);
    c.error = Color::rgb8(0xf0, 0x5d, 0x5e);
    // Shared roles copy a colour that is already set, so each pair stays equal; the source must be
    // assigned first.
    c.offline = c.error;
    c.warning = Color::rgb8(0xf2, 0xb3, 0x3d);
    c.kind_ssh = c.online;
    c.kind_vnc = Color::rgb8(0x4f, 0xb3, 0xf6);
    c.kind_rdp = c.warning;
    c.kind_pemu = Color::rgb8(0xb4, 0x8c, 0xff);
    c.scrim = Color::rgb8(0x05, 0x06, 0x09);
    return c;
}

// Rounds to the nearest byte, so a channel of 0.5 gives lround(127.5) = 128; out-of-range channels
// clamp to 0 or 255.
std::uint8_t byte_of(double channel) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(channel * 255.0), 0L, 255L));
}

TerminalPalette make_dark_terminal() {
    TerminalPalette p;
    p.background = Color::rgb8(0x0e, 0x10, 0x15);
    p.foreground = Color::rgb8(0xd8, 0xdc, 0xe6);
    static constexpr std::uint8_t kSystem[16][3] = {
        {0x1c, 0x1f, 0x27}, {0xe0, 0x6c, 0x75}, {0x98, 0xc3, 0x79}, {0xe5, 0xc0, 0x7b},
        {0x61, 0xaf, 0xef}, {0xc6, 0x78, 0xdd}, {0x56, 0xb6, 0xc2}, {0xc8, 0xcc, 0xd4},
        {0x5c, 0x63, 0x70}, {0xff, 0x7a, 0x85}, {0xb5, 0xe8, 0x90}, {0xff, 0xd8, 0x8a},
        {0x82, 0xc4, 0xff}, {0xdd, 0x95, 0xf5}, {0x72, 0xd6, 0xe0}, {0xf4, 0xf6, 0xfa},
    };
    for (int i = 0; i < 16; ++i) {
        p.indexed[static_cast<std::size_t>(i)] = Color::rgb8(kSystem[i][0], kSystem[i][1], kSystem[i][2]);
    }
    static constexpr std::uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};
    // Index 16 + i splits i into base-6 digits for red, green and blue: i = 41 takes levels 1, 0
    // and 5 and lands at index 57.
    for (int i = 0; i < 216; ++i) {
        p.indexed[static_cast<std::size_t>(16 + i)] =
            Color::rgb8(kCubeLevels[i / 36], kCubeLevels[(i / 6) % 6], kCubeLevels[i % 6]);
    }
    for (int i = 0; i < 24; ++i) {
        // Greys step by 10 from 8, so the last one (i = 23, index 255) has level 238.
        auto level = static_cast<std::uint8_t>(8 + 10 * i);
        p.indexed[static_cast<std::size_t>(232 + i)] = Color::rgb8(level, level, level);
    }
    return p;
}

} // namespace

const Colors& Colors::dark() {
    static const Colors colors = make_dark_colors();
    return colors;
}

Color Colors::lift(const Color& color) {
    constexpr double kHoverLift = 0.08;
    return lift(color, kHoverLift);
}

Color Colors::lift(const Color& color, double amount) {
    const double t = std::clamp(std::isnan(amount) ? 0.0 : amount, 0.0, 1.0);
    // Each channel moves the fraction t of its distance to 1: a red of 0.5 with the hover amount
    // 0.08 becomes 0.54.
    return Color{color.r + (1 - color.r) * t, color.g + (1 - color.g) * t, color.b + (1 - color.b) * t, color.a};
}

const TerminalPalette& TerminalPalette::dark() {
    static const TerminalPalette palette = make_dark_terminal();
    return palette;
}

Color with_alpha(const Color& color, double a) {
    const double clamped = std::clamp(std::isnan(a) ? 0.0 : a, 0.0, 1.0);
    // The alpha is truncated while the channels are rounded: a = 0.5 gives an alpha byte of 127,
    // but a channel of 0.5 gives 128.
    const auto alpha = static_cast<std::uint8_t>(std::clamp(clamped * 255.0, 0.0, 255.0));
    return Color::rgb8(byte_of(color.r), byte_of(color.g), byte_of(color.b), alpha);
}

} // namespace pemu_ui
