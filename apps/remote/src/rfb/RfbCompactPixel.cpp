/*
 * Decides how one encoding's compact pixels are laid out on the wire for a server pixel format and
 * converts them to RGBA8. zrle and tight inspect the format once and return a value holding the
 * format, a layout and the wire size; to_rgba then either converts whole pixels, reorders three
 * bytes directly, or pads each three-byte pixel back to four bytes before the generic conversion.
 */
#include "rfb/RfbCompactPixel.h"

#include <array>
#include <cstring>

namespace remote::rfb {

namespace {

/// The bits of the pixel value that carry colour, or all ones when a shift is out of range.
std::uint64_t colour_bits(const RfbPixelFormat& f) {
    // A shift of 32 or more cannot be placed in 32 bits, so all ones makes zrle fall back to whole
    // pixels.
    if (f.red_shift >= 32 || f.green_shift >= 32 || f.blue_shift >= 32) {
        return ~std::uint64_t{0};
    }
    return (std::uint64_t{f.red_max} << f.red_shift) | (std::uint64_t{f.green_max} << f.green_shift) |
           (std::uint64_t{f.blue_max} << f.blue_shift);
}

/// Our own client format: three bytes blue, green, red become red, green, blue, 255.
void bgr_to_rgba(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) {
    for (std::size_t i = 0; i < count; ++i, src += 3, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
    }
}

void rgb_to_rgba(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) {
    for (std::size_t i = 0; i < count; ++i, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
}

} // namespace

RfbCompactPixel RfbCompactPixel::zrle(const RfbPixelFormat& f) {
    const unsigned whole = f.bytes_per_pixel();
    if (!f.true_colour || f.bits_per_pixel != 32 || f.depth > 24) {
        return {f, Layout::Whole, whole};
    }
    const std::uint64_t bits = colour_bits(f);
    // Example: maxima 255 with shifts 16, 8 and 0 give 0xffffff, so a little-endian format sends
    // the three low bytes and drops the zero high byte.
    if (bits <= 0xffffffu) {
        // The low three bytes: first in memory for little-endian values, last for big-endian.
        return {f, f.big_endian ? Layout::ZeroFirst : Layout::LowFirst, 3};
    }
    // Example: shifts 24, 16 and 8 give 0xffffff00 with an empty low byte, so a little-endian
    // format drops that zero byte, which comes first in memory.
    if (bits <= 0xffffffffu && (bits & 0xffu) == 0) {
        return {f, f.big_endian ? Layout::LowFirst : Layout::ZeroFirst, 3};
    }
    return {f, Layout::Whole, whole};
}

RfbCompactPixel RfbCompactPixel::tight(const RfbPixelFormat& f) {
    if (f.true_colour && f.bits_per_pixel == 32 && f.depth == 24 && f.red_max == 255 && f.green_max == 255 &&
        f.blue_max == 255) {
        return {f, Layout::Rgb, 3};
    }
    return {f, Layout::Whole, f.bytes_per_pixel()};
}

void RfbCompactPixel::to_rgba(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) const {
    switch (m_layout) {
    case Layout::Whole:
        // Whole pixels need no padding and go to the generic conversion in one call.
        convert_pixels(m_format, src, count, dst);
        return;
    case Layout::Rgb:
        rgb_to_rgba(src, count, dst);
        return;
    case Layout::LowFirst:
        // When has_fast_conversion accepts the format, the three bytes are reordered directly
        // instead of converting each pixel separately.
        if (has_fast_conversion(m_format)) {
            bgr_to_rgba(src, count, dst);
            return;
        }
        break;
    case Layout::ZeroFirst:
        break;
    }
    // Each pixel is rebuilt as four bytes with the dropped zero byte restored at its place, either
    // last or first, then converted one at a time.
    const std::size_t offset = m_layout == Layout::ZeroFirst ? 1 : 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, 4> value{};
        std::memcpy(value.data() + offset, src + i * 3, 3);
        convert_pixels(m_format, value.data(), 1, dst + i * 4);
    }
}

std::uint32_t RfbCompactPixel::to_word(const std::uint8_t* src) const {
    std::array<std::uint8_t, 4> rgba{};
    to_rgba(src, 1, rgba.data());
    std::uint32_t word = 0;
    // Copying the RGBA bytes keeps their memory order in the word on any host byte order.
    std::memcpy(&word, rgba.data(), 4);
    return word;
}

} // namespace remote::rfb
