/*
 * Builds the bytes of each message this client sends to an RFB server. Fixed-size messages are
 * zero-initialised arrays, so padding and unused fields stay zero, and only the type byte and
 * fields are stored; SetEncodings is variable-length and built into a vector.
 */
#include "rfb/RfbClientMessages.h"

#include <algorithm>

#include "rfb/RfbIo.h"

namespace remote::rfb {

std::array<std::uint8_t, 20> encode_set_pixel_format(const RfbPixelFormat& format) {
    std::array<std::uint8_t, 20> out{};
    out[0] = 0;
    const auto wire = format.encode();
    // The pixel format bytes fill the array from offset 4 on, after the type byte and three zero
    // padding bytes.
    std::copy(wire.begin(), wire.end(), out.begin() + 4);
    return out;
}

std::vector<std::int32_t> client_encodings(const RfbPictureLevels& levels) {
    // The pixel encodings come first in the offered order, then the pseudo-encodings chosen for
    // `levels`.
    std::vector<std::int32_t> out(kClientEncodings.begin(), kClientEncodings.end());
    const auto pseudo = pseudo_encodings(levels);
    out.insert(out.end(), pseudo.begin(), pseudo.end());
    return out;
}

std::vector<std::uint8_t> encode_set_encodings(std::span<const std::int32_t> encodings) {
    // Appended byte by byte: GCC's -O3 null-dereference analysis misreads stores into a vector
    // sized by a runtime count.
    std::vector<std::uint8_t> out;
    out.reserve(4 + encodings.size() * 4);
    const auto count = static_cast<std::uint16_t>(encodings.size());
    // Header: type 2, one padding byte, then the count high byte first; three encodings give 02 00
    // 00 03.
    for (const std::uint8_t byte : {std::uint8_t{2}, std::uint8_t{0}, static_cast<std::uint8_t>(count >> 8),
                                    static_cast<std::uint8_t>(count)}) {
        out.push_back(byte);
    }
    for (const std::int32_t encoding : encodings) {
        // Converting to unsigned keeps the two's-complement bits, so a negative pseudo-encoding
        // such as -1 is sent as FF FF FF FF and 16 as 00 00 00 10.
        const auto value = static_cast<std::uint32_t>(encoding);
        for (const int shift : {24, 16, 8, 0}) {
            out.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    return out;
}

std::array<std::uint8_t, 10> encode_update_request(bool incremental, std::uint16_t width,
                                                   std::uint16_t height) {
    std::array<std::uint8_t, 10> out{};
    out[0] = 3;
    out[1] = incremental ? 1 : 0;
    // x and y (bytes 2 to 5) stay zero, so the request covers from the origin to width by height.
    store_u16(&out[6], width);
    store_u16(&out[8], height);
    return out;
}

std::array<std::uint8_t, 8> encode_key_event(bool down, std::uint32_t keysym) {
    std::array<std::uint8_t, 8> out{};
    out[0] = 4;
    out[1] = down ? 1 : 0;
    // Bytes 2 and 3 are padding left at zero.
    store_u32(&out[4], keysym);
    return out;
}

std::array<std::uint8_t, 6> encode_pointer_event(std::uint8_t buttons, std::uint16_t x, std::uint16_t y) {
    std::array<std::uint8_t, 6> out{};
    out[0] = 5;
    // The button mask goes as given, with one bit per button.
    out[1] = buttons;
    store_u16(&out[2], x);
    store_u16(&out[4], y);
    return out;
}

} // namespace remote::rfb
