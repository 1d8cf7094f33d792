#pragma once

// The shortened pixels that ZRLE (CPIXEL) and Tight (TPIXEL) send for 32-bit formats whose
// colours fit in three bytes, and their conversion to the framebuffer's RGBA8.

#include <cstddef>
#include <cstdint>

#include "rfb/RfbPixelFormat.h"

namespace remote::rfb {

/// How one encoding's pixels look on the wire for a given format. Plain value; any thread.
class RfbCompactPixel {
  public:
    /// ZRLE's CPIXEL: three bytes when the format is true colour, 32 bits per pixel, depth 24 or
    /// less and every colour bit lies in the three low or the three high bytes of the value;
    /// otherwise the whole pixel.
    static RfbCompactPixel zrle(const RfbPixelFormat& format);
    /// Tight's TPIXEL: red, green and blue bytes when the format is true colour, 32 bits per pixel,
    /// depth 24 with 8 bits per colour; otherwise the whole pixel.
    static RfbCompactPixel tight(const RfbPixelFormat& format);

    /// Bytes per pixel on the wire (1 to 4).
    [[nodiscard]] unsigned size() const { return m_size; }
    /// True when pixels are Tight's red, green, blue bytes.
    [[nodiscard]] bool is_rgb() const { return m_layout == Layout::Rgb; }

    /// Converts `count` wire pixels at `src` to RGBA8 at `dst`.
    void to_rgba(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) const;
    /// One converted pixel as the RGBA8 bytes in memory order, packed into a word.
    [[nodiscard]] std::uint32_t to_word(const std::uint8_t* src) const;

  private:
    enum class Layout : std::uint8_t {
        Whole,    ///< the format's own pixel
        Rgb,      ///< red, green, blue (Tight)
        LowFirst, ///< three bytes, then the missing byte of the value (zero) after them
        ZeroFirst ///< the missing byte (zero) first, then three bytes
    };
    RfbCompactPixel(const RfbPixelFormat& format, Layout layout, unsigned size)
        : m_format(format), m_layout(layout), m_size(size) {}

    RfbPixelFormat m_format;
    Layout m_layout = Layout::Whole;
    unsigned m_size = 4;
};

} // namespace remote::rfb
