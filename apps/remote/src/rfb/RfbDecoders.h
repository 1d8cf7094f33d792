#pragma once

// The per-encoding rectangle decoders behind apply_framebuffer_update. Each one is given a
// framebuffer it already owns exclusively.

#include <cstdint>
#include <span>
#include <vector>

#include "rfb/RfbDecoderState.h"
#include "rfb/RfbFramebuffer.h"
#include "rfb/RfbIo.h"
#include "rfb/RfbPixelFormat.h"

namespace remote::rfb {

struct RfbRect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

/// How many of `length` cells starting at `origin` lie before `limit` (coordinates saturate at
/// 65,535, which always lies outside, so the visible cells are a prefix).
inline std::uint32_t visible_span(std::uint16_t origin, std::uint32_t length, std::uint16_t limit) {
    if (origin >= limit) {
        return 0;
    }
    const std::uint32_t room = std::uint32_t{limit} - origin;
    return length < room ? length : room;
}

/// Fills the visible part of a rectangle with one RGBA8 value.
void fill_rect(RfbFramebuffer& fb, std::uint16_t x, std::uint16_t y, std::uint32_t width,
               std::uint32_t height, const std::array<std::uint8_t, 4>& value);

/// Copies the visible part of a block of RGBA8 pixels (`stride` bytes per row) to (x, y),
/// preparing the rows it writes.
void put_rgba(RfbFramebuffer& fb, std::uint16_t x, std::uint16_t y, std::uint32_t width, std::uint32_t height,
              const std::uint8_t* rgba, std::size_t stride);

/// The next `n` bytes of `reader`: lent by the reader when it holds them, read into `scratch`
/// otherwise. Valid until the next read or change of `scratch`.
[[nodiscard]] RfbResult<std::span<const std::uint8_t>> read_view(RfbReader& reader, std::size_t n,
                                                                 std::vector<std::uint8_t>& scratch);

[[nodiscard]] RfbResult<void> decode_raw(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                                         const RfbRect& rect);
[[nodiscard]] RfbResult<void> decode_copy_rect(RfbReader& reader, RfbFramebuffer& fb, const RfbRect& rect);
[[nodiscard]] RfbResult<void> decode_rre(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                                         const RfbRect& rect);

/// Hextile: 16 by 16 tiles, each raw or a background with subrectangles inside the tile.
[[nodiscard]] RfbResult<void> decode_hextile(RfbReader& reader, RfbFramebuffer& fb,
                                             const RfbPixelFormat& format, const RfbRect& rect,
                                             RfbDecoderState& state);
/// ZRLE: 64 by 64 tiles inside the connection's one zlib stream.
[[nodiscard]] RfbResult<void> decode_zrle(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                                          const RfbRect& rect, RfbDecoderState& state);
/// Tight: fill, JPEG, or pixels through a filter and one of four zlib streams.
[[nodiscard]] RfbResult<void> decode_tight(RfbReader& reader, RfbFramebuffer& fb,
                                           const RfbPixelFormat& format, const RfbRect& rect,
                                           RfbDecoderState& state);

} // namespace remote::rfb
