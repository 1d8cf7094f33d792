#pragma once

// The per-encoding rectangle decoders behind apply_framebuffer_update. Each one is given a
// framebuffer it already owns exclusively.

#include <cstdint>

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

[[nodiscard]] RfbResult<void> decode_raw(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                                         const RfbRect& rect);
[[nodiscard]] RfbResult<void> decode_copy_rect(RfbReader& reader, RfbFramebuffer& fb, const RfbRect& rect);
[[nodiscard]] RfbResult<void> decode_rre(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                                         const RfbRect& rect);

} // namespace remote::rfb
