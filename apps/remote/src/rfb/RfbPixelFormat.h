#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace remote::rfb {

/// An RFB pixel format as sent in ServerInit and SetPixelFormat (16 bytes on the wire).
struct RfbPixelFormat {
    std::uint8_t bits_per_pixel = 0;
    std::uint8_t depth = 0;
    bool big_endian = false;
    bool true_colour = false;
    std::uint16_t red_max = 0;
    std::uint16_t green_max = 0;
    std::uint16_t blue_max = 0;
    std::uint8_t red_shift = 0;
    std::uint8_t green_shift = 0;
    std::uint8_t blue_shift = 0;

    static constexpr std::size_t kWireSize = 16;

    /// Reads the 16 wire bytes; any non-zero flag byte is true and the padding is ignored.
    static RfbPixelFormat decode(std::span<const std::uint8_t, kWireSize> bytes);
    /// The 16 wire bytes, flags written as 0 or 1 and the padding as zero.
    [[nodiscard]] std::array<std::uint8_t, kWireSize> encode() const;

    /// (bits_per_pixel + 7) / 8: 0 or 5 and above make the format unusable for decoding.
    [[nodiscard]] unsigned bytes_per_pixel() const { return (bits_per_pixel + 7u) / 8u; }

    friend bool operator==(const RfbPixelFormat&, const RfbPixelFormat&) = default;
};

/// The one format this client asks for: 32 bits, depth 24, little-endian, true colour,
/// 8 bits per component at shifts 16, 8, 0. Each pixel arrives as blue, green, red, unused.
inline constexpr RfbPixelFormat kClientPixelFormat{32, 24, false, true, 255, 255, 255, 16, 8, 0};

/// Converts `count` wire pixels of `format` (bytes per pixel 1 to 4) starting at `src` into
/// RGBA8 at `dst`, alpha 255. Chooses the fast path when the format allows it; the result is
/// the same bytes as convert_pixels_general.
void convert_pixels(const RfbPixelFormat& format, const std::uint8_t* src, std::size_t count,
                    std::uint8_t* dst);

/// The general conversion for any true-colour format of 1 to 4 bytes per pixel: assemble the
/// value in the format's byte order, then scale each component to 8 bits, rounding half up.
void convert_pixels_general(const RfbPixelFormat& format, const std::uint8_t* src, std::size_t count,
                            std::uint8_t* dst);

/// True when `format` lays pixels out as kClientPixelFormat does (blue, green, red, unused),
/// so that the byte-shuffling fast path gives the general conversion's result.
bool has_fast_conversion(const RfbPixelFormat& format);

/// One converted pixel (for single background and subrectangle colours).
std::array<std::uint8_t, 4> convert_pixel(const RfbPixelFormat& format, const std::uint8_t* src);

} // namespace remote::rfb
