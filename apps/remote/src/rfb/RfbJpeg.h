#pragma once

// JPEG pictures inside Tight rectangles, decoded by libjpeg-turbo straight into RGBA8 rows.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rfb/RfbError.h"

namespace remote::rfb {

/// Decodes `jpeg`, which must be exactly `width` by `height` pixels, into RGBA8 rows at `out`
/// (`stride` bytes apart, alpha 255). Fails without writing past those rows when the data is
/// not a JPEG of that size, is damaged or ends early ("RFB JPEG ..."). Any thread; no state.
[[nodiscard]] RfbResult<void> decode_jpeg_rgba(std::span<const std::uint8_t> jpeg, std::uint32_t width,
                                               std::uint32_t height, std::uint8_t* out, std::size_t stride);

} // namespace remote::rfb
