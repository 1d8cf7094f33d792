#pragma once

// Test pictures with known colours, and checks that a decoded picture shows them. Shared by
// the decoder, relay and device tests.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/callstream/DecodedFrame.h"

namespace test_pictures {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

/// Four colours, one per quadrant: top left, top right, bottom left, bottom right.
using Quadrants = std::array<Rgb, 4>;

/// An RGBA picture split into four solid quadrants.
inline std::vector<std::uint8_t> quadrant_picture(std::uint32_t width, std::uint32_t height,
                                                  const Quadrants& colours) {
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgb& c = colours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
            std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 255;
        }
    }
    return rgba;
}

/// Largest channel difference between a decoded pixel and an expected colour.
inline int difference(const std::uint8_t* pixel, const Rgb& c) {
    return std::max({std::abs(pixel[0] - c.r), std::abs(pixel[1] - c.g), std::abs(pixel[2] - c.b)});
}

/// Checks that every pixel in the middle half of each quadrant is within `tolerance` of its
/// colour and opaque. Edges are left out: 4:2:0 chroma blurs across them by design.
inline void expect_quadrants(const pemu_callstream::decoder::DecodedFrame& frame, const Quadrants& colours,
                             int tolerance) {
    ASSERT_EQ(frame.pixels.size(), std::size_t{frame.width} * frame.height * 4);
    const std::uint32_t qw = frame.width / 2;
    const std::uint32_t qh = frame.height / 2;
    for (int q = 0; q < 4; ++q) {
        const std::uint32_t x0 = (q % 2) * qw;
        const std::uint32_t y0 = (q / 2) * qh;
        int worst = 0;
        for (std::uint32_t y = y0 + qh / 4; y < y0 + qh * 3 / 4; ++y) {
            for (std::uint32_t x = x0 + qw / 4; x < x0 + qw * 3 / 4; ++x) {
                const std::uint8_t* p = &frame.pixels[(std::size_t{y} * frame.width + x) * 4];
                worst = std::max(worst, difference(p, colours[static_cast<std::size_t>(q)]));
                ASSERT_EQ(p[3], 255);
            }
        }
        EXPECT_LE(worst, tolerance) << "quadrant " << q;
    }
}

} // namespace test_pictures
