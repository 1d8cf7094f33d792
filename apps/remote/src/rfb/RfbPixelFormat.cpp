/*
 * Converts RFB wire pixels to RGBA8 and reads and writes the 16-byte pixel format. convert_pixels
 * chooses a word shuffle for the client's own blue, green, red, unused layout, or else a general
 * path that assembles each pixel in its byte order and scales each component; convert_pixel makes
 * the same choice for a single pixel.
 */
#include "rfb/RfbPixelFormat.h"

#include <cstring>

#include "rfb/RfbIo.h"

namespace remote::rfb {

namespace {

std::uint8_t scale_component(std::uint32_t value, std::uint16_t max, std::uint8_t shift) {
    // A zero max gives 0 instead of dividing by zero.
    if (max == 0) {
        return 0;
    }
    // The shift is taken modulo 32 so that a shift byte above 31 stays defined. As an example of
    // rounding to 8 bits, max 31 and component 16 give (4080 + 15) / 31 = 132.
    const std::uint32_t c = (value >> (shift % 32u)) & max;
    return static_cast<std::uint8_t>((c * 255u + max / 2u) / max);
}

std::uint32_t assemble(const std::uint8_t* src, unsigned n, bool big_endian) {
    std::uint32_t v = 0;
    // Bytes 0x01, 0x02 assemble to 0x0102 when big-endian and to 0x0201 when little-endian.
    if (big_endian) {
        for (unsigned i = 0; i < n; ++i) {
            v = (v << 8) | src[i];
        }
    } else {
        for (unsigned i = 0; i < n; ++i) {
            v |= std::uint32_t{src[i]} << (8 * i);
        }
    }
    return v;
}

std::uint32_t bgrx_to_rgba(std::uint32_t v) {
    // A little-endian word read from bytes B, G, R, X is X<<24 | R<<16 | G<<8 | B; swapping the
    // low and third bytes and setting the top byte stores R, G, B, 255.
    return ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
}

/// Blue, green, red, unused to red, green, blue, 255, over 32-bit words so the compiler can
/// vectorise the loop (the host is little-endian on every target we build).
void convert_bgrx_scalar(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v = 0;
        std::memcpy(&v, src + i * 4, 4);
        const std::uint32_t out = bgrx_to_rgba(v);
        std::memcpy(dst + i * 4, &out, 4);
    }
}

void convert_bgrx(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) {
    convert_bgrx_scalar(src, count, dst);
}

// The fast path copies bytes into a 32-bit word with memcpy and needs this byte order, so the
// build fails on any other host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the fast pixel path assumes a little-endian host");

} // namespace

RfbPixelFormat RfbPixelFormat::decode(std::span<const std::uint8_t, kWireSize> b) {
    RfbPixelFormat f;
    f.bits_per_pixel = b[0];
    f.depth = b[1];
    f.big_endian = b[2] != 0;
    f.true_colour = b[3] != 0;
    f.red_max = load_u16(&b[4]);
    f.green_max = load_u16(&b[6]);
    f.blue_max = load_u16(&b[8]);
    f.red_shift = b[10];
    f.green_shift = b[11];
    f.blue_shift = b[12];
    return f;
}

std::array<std::uint8_t, RfbPixelFormat::kWireSize> RfbPixelFormat::encode() const {
    // Value-initialising the array leaves bytes 13 to 15, the padding, at zero.
    std::array<std::uint8_t, kWireSize> b{};
    b[0] = bits_per_pixel;
    b[1] = depth;
    b[2] = big_endian ? 1 : 0;
    b[3] = true_colour ? 1 : 0;
    store_u16(&b[4], red_max);
    store_u16(&b[6], green_max);
    store_u16(&b[8], blue_max);
    b[10] = red_shift;
    b[11] = green_shift;
    b[12] = blue_shift;
    return b;
}

bool has_fast_conversion(const RfbPixelFormat& f) {
    // These are the conditions under which the shuffle in bgrx_to_rgba equals the general path:
    // maxima of 255 make the scaling an identity.
    return f.bytes_per_pixel() == 4 && !f.big_endian && f.red_max == 255 && f.green_max == 255 &&
           f.blue_max == 255 && f.red_shift == 16 && f.green_shift == 8 && f.blue_shift == 0;
}

void convert_pixels_general(const RfbPixelFormat& f, const std::uint8_t* src, std::size_t count,
                            std::uint8_t* dst) {
    const unsigned n = f.bytes_per_pixel();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = assemble(src + i * n, n, f.big_endian);
        dst[i * 4 + 0] = scale_component(v, f.red_max, f.red_shift);
        dst[i * 4 + 1] = scale_component(v, f.green_max, f.green_shift);
        dst[i * 4 + 2] = scale_component(v, f.blue_max, f.blue_shift);
        dst[i * 4 + 3] = 255;
    }
}

void convert_pixels(const RfbPixelFormat& f, const std::uint8_t* src, std::size_t count, std::uint8_t* dst) {
    if (has_fast_conversion(f)) {
        convert_bgrx(src, count, dst);
    } else {
        convert_pixels_general(f, src, count, dst);
    }
}

std::array<std::uint8_t, 4> convert_pixel(const RfbPixelFormat& f, const std::uint8_t* src) {
    std::array<std::uint8_t, 4> out{};
    convert_pixels(f, src, 1, out.data());
    return out;
}

} // namespace remote::rfb
