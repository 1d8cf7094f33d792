// Shared by the per-decoder fuzzers: the framebuffer, pixel format and rectangle come from the
// first bytes of the input, so clipping, odd tile sizes and other formats are all reached.

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "rfb/RfbDecoders.h"

namespace rfb_fuzz {

using namespace remote::rfb;

/// The setup a fuzz input starts with (kSetupBytes bytes).
struct Setup {
    RfbFramebuffer fb;
    RfbPixelFormat format;
    RfbRect rect;
};

inline constexpr std::size_t kSetupBytes = 8 + RfbPixelFormat::kWireSize;

/// Reads a small framebuffer (1..64 square), a rectangle near it (up to 80 by 80, possibly
/// reaching outside) and either the client's pixel format or one from the input.
inline Setup read_setup(const std::uint8_t* data) {
    Setup s;
    s.fb = RfbFramebuffer::create(static_cast<std::uint16_t>(1 + data[0] % 64),
                                  static_cast<std::uint16_t>(1 + data[1] % 64));
    s.rect = RfbRect{static_cast<std::uint16_t>(data[2] % 72), static_cast<std::uint16_t>(data[3] % 72),
                     static_cast<std::uint16_t>(data[4] % 81), static_cast<std::uint16_t>(data[5] % 81)};
    const bool client_format = (data[6] & 1) == 0;
    s.format = client_format ? kClientPixelFormat
                             : RfbPixelFormat::decode(std::span<const std::uint8_t, 16>(data + 8, 16));
    if (s.format.bytes_per_pixel() < 1 || s.format.bytes_per_pixel() > 4) {
        s.format = kClientPixelFormat; // apply_framebuffer_update refuses such formats first
    }
    return s;
}

} // namespace rfb_fuzz
