#pragma once

#include <cstdint>
#include <vector>

namespace pemu_callstream::decoder {

/// One decoded picture in RGBA8: four bytes per pixel (red, green, blue, alpha, alpha always
/// 255), rows top to bottom without padding, so `pixels.size() == width * height * 4`.
struct DecodedFrame {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const DecodedFrame&, const DecodedFrame&) = default;
};

} // namespace pemu_callstream::decoder
