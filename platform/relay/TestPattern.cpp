/*
 * Renders the loopback test picture into an RGBA byte buffer. render fills one row of bars, copies
 * it into every row, then paints the square over it at the position square_left derives from the
 * frame number, so the picture depends only on frame, width and height.
 */
#include "platform/relay/TestPattern.h"

#include <algorithm>
#include <cstddef>

namespace pemu_ui::relay {

std::uint32_t TestPattern::square_left(std::uint64_t frame, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t side = square_side(height);
    // When the square is at least as wide as the picture, travel becomes 1, which keeps the modulo
    // defined and holds the square at x 0.
    const std::uint32_t travel = width > side ? width - side : 1;
    // Example: width 640 and height 480 give side 96 and travel 544. Frame 10 puts the square at
    // 40, and frame 136 gives 544 % 544 = 0, back at the left edge.
    return static_cast<std::uint32_t>((frame * kStepPixels) % travel);
}

void TestPattern::render(std::uint64_t frame, std::uint32_t width, std::uint32_t height,
                         std::vector<std::uint8_t>& rgba) {
    rgba.resize(std::size_t{width} * height * 4);
    // One row of bars, copied into every row; the square is painted over it afterwards.
    std::vector<std::uint8_t> row(std::size_t{width} * 4);
    for (std::uint32_t x = 0; x < width; ++x) {
        // x * 8 / width picks the bar, and the min keeps the index at 7 or below. With width 640,
        // x 80 gives 80 * 8 / 640 = 1, the second bar.
        const auto& c = kBarColours[std::min<std::size_t>(std::size_t{x} * kBars / width, kBars - 1)];
        std::uint8_t* p = &row[std::size_t{x} * 4];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = 255;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        std::copy(row.begin(), row.end(),
                  rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * row.size()));
    }
    // square_side never returns less than 2, so clamping to width and height keeps the square
    // inside a picture narrower or shorter than that. For height 1, side is 1 and top is 0.
    const std::uint32_t side = std::min({square_side(height), width, height});
    const std::uint32_t left = square_left(frame, width, height);
    const std::uint32_t top = (height - side) / 2;
    for (std::uint32_t y = top; y < top + side; ++y) {
        for (std::uint32_t x = left; x < std::min(left + side, width); ++x) {
            std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
            p[0] = kSquareColour.r;
            p[1] = kSquareColour.g;
            p[2] = kSquareColour.b;
            p[3] = 255;
        }
    }
}

} // namespace pemu_ui::relay
