#pragma once

// The colours of the 256 palette entries above the 16 the theme chooses.

#include <array>
#include <cstdint>
#include <optional>

namespace remote::vt {

/// A colour as red, green and blue, 0-255 each.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

/// The colour of palette entry `index` for 16-255: 16-231 the 6×6×6 cube with the levels 0, 95,
/// 135, 175, 215, 255, and 232-255 the greys 8, 18, ... 238. Entries 0-15 belong to the view's
/// theme and give none. Pure; any thread.
[[nodiscard]] constexpr std::optional<Rgb> palette_rgb(std::uint8_t index) {
    if (index < 16) {
        return std::nullopt;
    }
    if (index >= 232) {
        const auto level = static_cast<std::uint8_t>(8 + 10 * (index - 232));
        return Rgb{level, level, level};
    }
    constexpr std::array<std::uint8_t, 6> kLevels = {0, 95, 135, 175, 215, 255};
    const int cube = index - 16;
    return Rgb{kLevels[static_cast<std::size_t>(cube / 36)],
               kLevels[static_cast<std::size_t>((cube / 6) % 6)],
               kLevels[static_cast<std::size_t>(cube % 6)]};
}

} // namespace remote::vt
