/*
 * Decodes a Tight rectangle. The control byte's low bits reset the matching zlib streams, and its
 * high nibble picks a fill, a JPEG image or basic compression. Basic data may name a filter (copy,
 * palette or gradient). It arrives as it is when under 12 bytes, and is otherwise inflated on a
 * stream picked by two control bits, whose state persists in RfbDecoderState between rectangles.
 * It is then turned into RGBA one row at a time in state.pixels and put into the framebuffer.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>

#include "rfb/RfbCompactPixel.h"
#include "rfb/RfbDecoders.h"
#include "rfb/RfbJpeg.h"
#include "rfb/RfbUpdate.h"

namespace remote::rfb {

namespace {

// These are high-nibble values of the control byte. 8 and 9 are fill and JPEG, and anything below
// is basic compression, whose bit 2 (kExplicitFilter) says a filter byte follows and whose low two
// bits pick the zlib stream.
constexpr std::uint8_t kFill = 8;
constexpr std::uint8_t kJpeg = 9;
constexpr std::uint8_t kExplicitFilter = 4;
constexpr std::uint8_t kCopyFilter = 0;
constexpr std::uint8_t kPaletteFilter = 1;
constexpr std::uint8_t kGradientFilter = 2;
/// Data shorter than this comes as it is, without zlib.
constexpr std::size_t kMinCompressedBytes = 12;
/// The compact length has at most 22 bits.
constexpr std::uint32_t kMaxCompactLength = (1u << 22) - 1u;

/// Tight's compact length: 7 bits per byte while the top bit is set, at most three bytes.
RfbResult<std::uint32_t> read_compact_length(RfbReader& reader) {
    // Example: bytes 0x90 0x4E give 0x10 | 0x4E << 7 = 10000; a byte without its top bit ends the
    // length.
    std::uint32_t length = 0;
    for (unsigned i = 0; i < 3; ++i) {
        auto b = read_u8(reader);
        if (!b) {
            return rfb_fail(b.error());
        }
        // The third byte is taken whole, top bit included, which gives the 7 + 7 + 8 = 22 bits.
        if (i == 2) {
            return length | (std::uint32_t{*b} << 14);
        }
        length |= std::uint32_t{*b & 0x7fu} << (7 * i);
        if ((*b & 0x80u) == 0) {
            return length;
        }
    }
    // Not reached, because the third pass always returns.
    return length;
}

/// Everything one basic rectangle needs to turn its data into pixels.
struct Basic {
    // Copy, unless the control byte asks for an explicit filter.
    std::uint8_t filter = kCopyFilter;
    unsigned palette_size = 0;
    // RGBA entries stored as 32-bit words, so a palette lookup writes one pixel in one store.
    std::array<std::uint32_t, 256> palette{};
    // Bytes per row of the uncompressed data, which depends on the filter and, for palettes, on
    // their size.
    std::size_t row_bytes = 0;
};

RfbResult<void> read_palette(RfbReader& reader, const RfbCompactPixel& pixel, Basic& basic) {
    auto count = read_u8(reader);
    if (!count) {
        return rfb_fail(count.error());
    }
    // The count byte stores the size minus one, so palettes have 1 to 256 entries.
    basic.palette_size = *count + 1u;
    // Sized for 256 entries of up to 4 bytes each.
    std::array<std::uint8_t, 256 * 4> bytes{};
    if (auto r = reader.read_exact({bytes.data(), basic.palette_size * pixel.size()}); !r) {
        return r;
    }
    pixel.to_rgba(bytes.data(), basic.palette_size,
                  reinterpret_cast<std::uint8_t*>(basic.palette.data())); // NOLINT
    return {};
}

/// Reads the data of a basic rectangle: as it is when short, otherwise through zlib, which must
/// give exactly `size` bytes.
RfbResult<std::span<const std::uint8_t>> read_basic_data(RfbReader& reader, std::size_t size, unsigned stream,
                                                         RfbDecoderState& state) {
    // Short data has no compact length in front of it.
    if (size < kMinCompressedBytes) {
        return read_view(reader, size, state.data);
    }
    auto compressed = read_compact_length(reader);
    if (!compressed) {
        return rfb_fail(compressed.error());
    }
    // A length beyond what size bytes can need is rejected before any of it is read.
    if (*compressed > max_compressed_bytes(size)) {
        return protocol_fail("RFB Tight compact length is longer than its rectangle can need");
    }
    // The buffer only grows and is reused by later rectangles.
    if (state.data.size() < size) {
        state.data.resize(size);
    }
    auto produced = state.tight[stream].inflate(reader, *compressed, {state.data.data(), size});
    if (!produced) {
        return rfb_fail(produced.error());
    }
    // A short result is an error rather than painting bytes left over from an earlier rectangle.
    if (*produced != size) {
        return protocol_fail("RFB Tight zlib data is shorter than its rectangle");
    }
    return std::span<const std::uint8_t>{state.data.data(), size};
}

RfbResult<void> palette_row(const Basic& basic, const std::uint8_t* src, std::uint32_t width,
                            std::uint32_t* out) {
    // With two or fewer entries there is one bit per pixel, most significant first, and each row
    // starts on a byte boundary. For example, pixel 10 is bit 5 of src[1]. With a one-entry
    // palette, a set bit is out of range.
    if (basic.palette_size <= 2) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned index = (src[x / 8] >> (7 - x % 8)) & 1u;
            if (index >= basic.palette_size) {
                return protocol_fail("RFB Tight palette index is out of range");
            }
            out[x] = basic.palette[index];
        }
        return {};
    }
    for (std::uint32_t x = 0; x < width; ++x) {
        // Larger palettes use one index byte per pixel, checked against the palette size.
        if (src[x] >= basic.palette_size) {
            return protocol_fail("RFB Tight palette index is out of range");
        }
        out[x] = basic.palette[src[x]];
    }
    return {};
}

/// The gradient filter on red, green, blue bytes: each component is sent as its difference
/// from left + above - above-left, clamped to 0..255; `row` holds the differences and becomes
/// the values, `above` is the previous row's values (zero for the first).
void ungradient_rgb(std::uint8_t* row, const std::uint8_t* above, std::uint32_t width) {
    for (unsigned c = 0; c < 3; ++c) {
        // Left and above-left start at zero for each component pass, as if a zero column lay to
        // the left of the row.
        int left = 0;
        int above_left = 0;
        for (std::uint32_t x = 0; x < width; ++x) {
            const int up = above[x * 3 + c];
            const int predicted = std::clamp(left + up - above_left, 0, 255);
            // The sum wraps modulo 256: a prediction of 250 with a difference of 10 gives 4.
            const auto value = static_cast<std::uint8_t>(predicted + row[x * 3 + c]);
            row[x * 3 + c] = value;
            left = value;
            above_left = up;
        }
    }
}

/// The same for any other format: components taken from the pixel value by the format's
/// shifts and maxima, values written back in the format's byte order.
void ungradient_general(const RfbPixelFormat& f, std::uint8_t* row, const std::uint8_t* above,
                        std::uint32_t width) {
    const unsigned n = f.bytes_per_pixel();
    const auto load = [&](const std::uint8_t* p) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            v |= std::uint32_t{p[f.big_endian ? n - 1 - i : i]} << (8 * i);
        }
        return v;
    };
    const std::array<std::uint32_t, 3> max{f.red_max, f.green_max, f.blue_max};
    // Shifts are taken modulo 32 so that the shifts below stay defined for any format value.
    const std::array<unsigned, 3> shift{f.red_shift % 32u, f.green_shift % 32u, f.blue_shift % 32u};
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t diff = load(row + x * n);
        const std::uint32_t up = load(above + x * n);
        // The pixel at x - 1 has already been overwritten with its undone value, so left is a
        // value, not a difference.
        const std::uint32_t left = x > 0 ? load(row + (x - 1) * n) : 0;
        const std::uint32_t up_left = x > 0 ? load(above + (x - 1) * n) : 0;
        std::uint32_t value = 0;
        for (unsigned c = 0; c < 3; ++c) {
            const auto part = [&](std::uint32_t v) {
                return static_cast<std::int64_t>((v >> shift[c]) & max[c]);
            };
            const std::int64_t predicted =
                std::clamp<std::int64_t>(part(left) + part(up) - part(up_left), 0, max[c]);
            // The sum is masked to the component's maximum, so it wraps instead of spilling into
            // the next component.
            value |= ((static_cast<std::uint32_t>(predicted) + part(diff)) & max[c]) << shift[c];
        }
        for (unsigned i = 0; i < n; ++i) {
            row[x * n + (f.big_endian ? n - 1 - i : i)] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
}

RfbResult<void> paint_basic(RfbFramebuffer& fb, const RfbPixelFormat& format, const RfbCompactPixel& pixel,
                            const RfbRect& rect, const Basic& basic, std::span<const std::uint8_t> data,
                            RfbDecoderState& state) {
    if (rect.width == 0 || rect.height == 0) {
        return {}; // no data came, and the staging rows would be empty
    }
    const std::size_t rgba_bytes = std::size_t{rect.width} * 4;
    // Staging: one RGBA row, then (gradient only) the row being undone and the one above it.
    const std::size_t gradient_bytes = basic.filter == kGradientFilter ? basic.row_bytes * 2 : 0;
    // assign zeroes the buffer, which makes the row above the first gradient row all zero.
    state.pixels.assign(rgba_bytes + gradient_bytes, 0);
    auto* rgba = reinterpret_cast<std::uint32_t*>(state.pixels.data()); // NOLINT: allocator-aligned
    std::uint8_t* current = state.pixels.data() + rgba_bytes;
    std::uint8_t* above = current + basic.row_bytes;
    for (std::uint32_t y = 0; y < rect.height; ++y) {
        const std::uint8_t* src = data.data() + y * basic.row_bytes;
        if (basic.filter == kPaletteFilter) {
            if (auto r = palette_row(basic, src, rect.width, rgba); !r) {
                return r;
            }
        } else if (basic.filter == kGradientFilter) {
            std::memcpy(current, src, basic.row_bytes);
            if (pixel.is_rgb()) {
                ungradient_rgb(current, above, rect.width);
            } else {
                ungradient_general(format, current, above, rect.width);
            }
            pixel.to_rgba(current, rect.width, state.pixels.data());
            // The row just undone becomes the next row's above row; the old above buffer is
            // overwritten by the next memcpy.
            std::swap(current, above);
        } else {
            pixel.to_rgba(src, rect.width, state.pixels.data());
        }
        // Rows go out one at a time from the single staging row; y is saturated rather than
        // allowed to wrap.
        put_rgba(fb, rect.x, saturating_add(rect.y, y), rect.width, 1, state.pixels.data(), rgba_bytes);
    }
    return {};
}

RfbResult<void> decode_basic(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                             const RfbCompactPixel& pixel, const RfbRect& rect, std::uint8_t control,
                             RfbDecoderState& state) {
    Basic basic;
    // Bit 6 of the control byte, kExplicitFilter shifted into the high nibble, means a filter byte
    // follows.
    if ((control & (kExplicitFilter << 4)) != 0) {
        auto filter = read_u8(reader);
        if (!filter) {
            return rfb_fail(filter.error());
        }
        basic.filter = *filter;
    }
    switch (basic.filter) {
    case kCopyFilter:
    case kGradientFilter:
        basic.row_bytes = std::size_t{rect.width} * pixel.size();
        break;
    case kPaletteFilter:
        if (auto r = read_palette(reader, pixel, basic); !r) {
            return r;
        }
        // Example: a 100-pixel row with a 2-entry palette takes 13 bytes; with 3 or more entries,
        // it takes 100.
        basic.row_bytes = basic.palette_size <= 2 ? (rect.width + 7u) / 8u : rect.width;
        break;
    default:
        return protocol_fail(fmt::format("RFB Tight rectangle has unknown filter {}", basic.filter));
    }
    // Bits 4 and 5 pick the zlib stream; bit 7 is clear for basic types and bit 6 is the filter
    // flag.
    const unsigned stream = (control >> 4) & 3u;
    auto data = read_basic_data(reader, basic.row_bytes * rect.height, stream, state);
    if (!data) {
        return rfb_fail(data.error());
    }
    return paint_basic(fb, format, pixel, rect, basic, *data, state);
}

RfbResult<void> decode_fill(RfbReader& reader, RfbFramebuffer& fb, const RfbCompactPixel& pixel,
                            const RfbRect& rect) {
    std::array<std::uint8_t, 4> bytes{};
    // The compact pixel is read into a 4-byte buffer and converted once, then painted over the
    // whole rectangle.
    if (auto r = reader.read_exact({bytes.data(), pixel.size()}); !r) {
        return r;
    }
    std::array<std::uint8_t, 4> rgba{};
    pixel.to_rgba(bytes.data(), 1, rgba.data());
    fill_rect(fb, rect.x, rect.y, rect.width, rect.height, rgba);
    return {};
}

RfbResult<void> decode_jpeg(RfbReader& reader, RfbFramebuffer& fb, const RfbRect& rect,
                            RfbDecoderState& state) {
    // JPEG data has a compact length in front of it but no zlib.
    auto length = read_compact_length(reader);
    if (!length) {
        return rfb_fail(length.error());
    }
    auto jpeg = read_view(reader, *length, state.data);
    if (!jpeg) {
        return rfb_fail(jpeg.error());
    }
    const std::uint32_t columns = visible_span(rect.x, rect.width, fb.width());
    const std::uint32_t rows = visible_span(rect.y, rect.height, fb.height());
    // Only a wholly visible rectangle is decoded in place, using the framebuffer's row stride. A
    // clipped one goes through state.pixels and put_rgba, which receives the whole rectangle.
    if (columns == rect.width && rows == rect.height) {
        // Wholly visible: straight into the framebuffer's rows.
        fb.prepare_rows(rect.y, rows, rect.x == 0 && columns == fb.width());
        std::uint8_t* out = fb.exclusive_data() + (std::size_t{rect.y} * fb.width() + rect.x) * 4;
        return decode_jpeg_rgba(*jpeg, rect.width, rect.height, out, std::size_t{fb.width()} * 4);
    }
    state.pixels.resize(std::size_t{rect.width} * rect.height * 4);
    if (auto r = decode_jpeg_rgba(*jpeg, rect.width, rect.height, state.pixels.data(),
                                  std::size_t{rect.width} * 4);
        !r) {
        return r;
    }
    put_rgba(fb, rect.x, rect.y, rect.width, rect.height, state.pixels.data(), std::size_t{rect.width} * 4);
    return {};
}

} // namespace

RfbResult<void> decode_tight(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                             const RfbRect& rect, RfbDecoderState& state) {
    // Checked before the control byte is read, so an oversized rectangle consumes nothing.
    if (std::uint64_t{rect.width} * rect.height > kMaxEncodedRectanglePixels) {
        return protocol_fail("RFB Tight rectangle is too large");
    }
    auto control = read_u8(reader);
    if (!control) {
        return rfb_fail(control.error());
    }
    // Resets come before any data is read, so a reset stream starts fresh for this rectangle.
    for (unsigned i = 0; i < state.tight.size(); ++i) {
        if ((*control & (1u << i)) != 0) {
            state.tight[i].reset();
        }
    }
    const RfbCompactPixel pixel = RfbCompactPixel::tight(format);
    const unsigned type = *control >> 4;
    if (type == kFill) {
        return decode_fill(reader, fb, pixel, rect);
    }
    if (type == kJpeg) {
        // Counted before decoding, so a failed JPEG still counts.
        ++state.jpeg_rectangles;
        return decode_jpeg(reader, fb, rect, state);
    }
    // Types 10 to 15 have no meaning here.
    if (type > kJpeg) {
        return protocol_fail(fmt::format("RFB Tight rectangle has unknown compression {}", type));
    }
    return decode_basic(reader, fb, format, pixel, rect, *control, state);
}

} // namespace remote::rfb
