#pragma once

// The program's one PNG writer: RGBA8 pictures from the sessions, and Cairo image surfaces
// from the toolkit's screenshots.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "support/Result.h"

typedef struct _cairo_surface cairo_surface_t;

namespace support::png {

/// Cairo's image surfaces are limited to 32767 pixels a side.
inline constexpr std::size_t kMaxSide = 32767;

/// Writes RGBA8 pixels (straight alpha, rows top to bottom, `width` * 4 bytes a row with no
/// padding) as a PNG file, through Cairo's premultiplied ARGB32. Fails with a sentence naming
/// the path when the picture is empty, larger than kMaxSide a side, does not hold exactly
/// width * height pixels, or the file cannot be written. Any thread.
[[nodiscard]] Result<void> write_rgba_png(std::span<const std::uint8_t> rgba, std::size_t width,
                                          std::size_t height, const std::string& path);

/// Writes a Cairo image surface as a PNG file; the error names the path. Any thread that owns
/// the surface.
[[nodiscard]] Result<void> write_surface_png(cairo_surface_t* surface, const std::string& path);

/// The PNG encoding of a Cairo image surface, in memory, so that a caller can write it out
/// without waiting on a file (the window's screenshots). Fails with a sentence when Cairo cannot
/// encode it. Any thread that owns the surface.
[[nodiscard]] Result<std::string> encode_surface_png(cairo_surface_t* surface);

/// One straight-alpha RGBA8 pixel as the premultiplied ARGB32 value Cairo stores, rounding to
/// nearest.
[[nodiscard]] constexpr std::uint32_t premultiplied_argb(const std::uint8_t* rgba) {
    const std::uint32_t a = rgba[3];
    const auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (scale(rgba[0]) << 16) | (scale(rgba[1]) << 8) | scale(rgba[2]);
}

} // namespace support::png
