#pragma once

#include <cstdint>
#include <vector>

namespace pemu_ui::relay {

/// The picture the loopback device shows: eight vertical colour bars (white, yellow, cyan,
/// green, magenta, red, blue, black, left to right) with a grey square, a fifth of the height
/// on each side, that moves left to right by four pixels per frame along the middle and wraps.
struct TestPattern {
    struct Colour {
        std::uint8_t r = 0;
        std::uint8_t g = 0;
        std::uint8_t b = 0;
    };

    static constexpr int kBars = 8;
    static constexpr Colour kBarColours[kBars] = {
        {235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
        {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16},
    };
    static constexpr Colour kSquareColour = {128, 128, 128};
    static constexpr std::uint32_t kStepPixels = 4;

    /// Left edge of the square in picture `frame` of a picture `width` wide.
    [[nodiscard]] static std::uint32_t square_left(std::uint64_t frame, std::uint32_t width,
                                                   std::uint32_t height);
    [[nodiscard]] static std::uint32_t square_side(std::uint32_t height) {
        return height / 5 < 2 ? 2 : height / 5;
    }

    /// Draws picture `frame` into `rgba` (resized to width × height × 4).
    static void render(std::uint64_t frame, std::uint32_t width, std::uint32_t height,
                       std::vector<std::uint8_t>& rgba);
};

} // namespace pemu_ui::relay
