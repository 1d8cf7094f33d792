#pragma once

// Byte layouts of the messages this client sends. All integers are big-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rfb/RfbPixelFormat.h"
#include "rfb/RfbPseudoEncodings.h"

namespace remote::rfb {

/// The encodings that carry pixels, in the order offered (the server picks the first it
/// supports): Tight, ZRLE, Hextile, CopyRect, RRE, Raw.
inline constexpr std::array<std::int32_t, 6> kClientEncodings{7, 16, 5, 1, 2, 0};

/// Everything offered in SetEncodings: kClientEncodings, then pseudo_encodings(levels).
std::vector<std::int32_t> client_encodings(const RfbPictureLevels& levels);

/// SetPixelFormat (20 bytes): type 0, three bytes of padding, the pixel format.
std::array<std::uint8_t, 20> encode_set_pixel_format(const RfbPixelFormat& format);
/// SetEncodings: type 2, padding, the count (2 bytes), then each encoding (4 bytes, signed).
std::vector<std::uint8_t> encode_set_encodings(std::span<const std::int32_t> encodings);
/// FramebufferUpdateRequest (10 bytes) for the whole framebuffer.
std::array<std::uint8_t, 10> encode_update_request(bool incremental, std::uint16_t width,
                                                   std::uint16_t height);
/// KeyEvent (8 bytes).
std::array<std::uint8_t, 8> encode_key_event(bool down, std::uint32_t keysym);
/// PointerEvent (6 bytes).
std::array<std::uint8_t, 6> encode_pointer_event(std::uint8_t buttons, std::uint16_t x, std::uint16_t y);

} // namespace remote::rfb
