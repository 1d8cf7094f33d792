#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace remote::host {

/// One captured picture of the screen, borrowed from the capture until its next grab: pixels
/// as 32-bit words in the server's byte order, blue, green, red, unused (the layout of a 24-bit
/// TrueColor X screen on a little-endian machine), `stride` bytes per row.
struct ScreenPicture {
    std::span<const std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

} // namespace remote::host
