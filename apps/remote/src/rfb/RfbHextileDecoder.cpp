/*
 * Decodes a Hextile rectangle by cutting it into 16 by 16 tiles, smaller at the right and bottom
 * edges, read left to right and then top to bottom. Each tile is decoded into a fixed buffer of 16
 * words per row, either from raw pixels or by filling a background and painting subrectangles. The
 * finished tile is then copied into the framebuffer with put_rgba. Background and foreground carry
 * from tile to tile within one rectangle, so a tile that specifies neither reuses the last ones.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "rfb/RfbDecoders.h"
#include "rfb/RfbUpdate.h"

namespace remote::rfb {

namespace {

constexpr std::uint32_t kTileSize = 16;

/// Bits of a tile's subencoding byte.
constexpr std::uint8_t kRaw = 1;
constexpr std::uint8_t kBackgroundSpecified = 2;
constexpr std::uint8_t kForegroundSpecified = 4;
constexpr std::uint8_t kAnySubrects = 8;
constexpr std::uint8_t kSubrectsColoured = 16;

/// One tile's RGBA8 pixels, kTileSize words per row whatever the tile's width.
using Tile = std::array<std::uint32_t, kTileSize * kTileSize>;

// Converts one pixel from the server's format to RGBA8 and packs its four bytes into a word in
// memory order, so storing the word writes the same bytes back.
std::uint32_t pixel_word(const RfbPixelFormat& format, const std::uint8_t* src) {
    const auto rgba = convert_pixel(format, src);
    std::uint32_t word = 0;
    std::memcpy(&word, rgba.data(), 4);
    return word;
}

// Callers keep x + w and y + h within the tile: subrectangles are bounds-checked first and the
// whole-tile fill uses the tile's own size.
void fill_tile(Tile& tile, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
               std::uint32_t word) {
    for (std::uint32_t row = y; row < y + h; ++row) {
        std::fill_n(tile.data() + row * kTileSize + x, w, word);
    }
}

/// The state carried from tile to tile within one rectangle.
struct Colours {
    // Both start at zero for each rectangle and change only when a tile specifies them; raw tiles
    // leave them as they were.
    std::uint32_t background = 0;
    std::uint32_t foreground = 0;
};

RfbResult<void> read_raw_tile(RfbReader& reader, const RfbPixelFormat& format, std::uint32_t w,
                              std::uint32_t h, Tile& tile, RfbDecoderState& state) {
    const std::size_t bytes_per_pixel = format.bytes_per_pixel();
    auto bytes = read_view(reader, w * h * bytes_per_pixel, state.data);
    if (!bytes) {
        return rfb_fail(bytes.error());
    }
    // Rows arrive packed at w pixels each but are stored kTileSize words apart, so narrow edge
    // tiles keep the layout put_rgba reads.
    for (std::uint32_t row = 0; row < h; ++row) {
        convert_pixels(format, bytes->data() + row * w * bytes_per_pixel, w,
                       reinterpret_cast<std::uint8_t*>(tile.data() + row * kTileSize)); // NOLINT
    }
    return {};
}

// Each record is an optional colour, then one byte holding x and y and one holding width and
// height, four bits each.
RfbResult<void> read_subrects(RfbReader& reader, const RfbPixelFormat& format, std::uint8_t subencoding,
                              std::uint32_t w, std::uint32_t h, Tile& tile, const Colours& colours,
                              RfbDecoderState& state) {
    auto count = read_u8(reader);
    if (!count) {
        return rfb_fail(count.error());
    }
    const bool coloured = (subencoding & kSubrectsColoured) != 0;
    const std::size_t colour_bytes = coloured ? format.bytes_per_pixel() : 0;
    // All records are read in one piece: with a 4-byte pixel format and coloured subrectangles, 10
    // records take 10 × 6 = 60 bytes.
    const std::size_t record = colour_bytes + 2;
    auto bytes = read_view(reader, *count * record, state.data);
    if (!bytes) {
        return rfb_fail(bytes.error());
    }
    const std::uint8_t* p = bytes->data();
    for (unsigned i = 0; i < *count; ++i, p += record) {
        const std::uint32_t word = coloured ? pixel_word(format, p) : colours.foreground;
        const std::uint8_t xy = p[colour_bytes];
        const std::uint8_t wh = p[colour_bytes + 1];
        const std::uint32_t sx = xy >> 4;
        const std::uint32_t sy = xy & 15u;
        // Width and height are stored minus one, so 0x31 gives a 4 by 2 area and no subrectangle
        // is empty.
        const std::uint32_t sw = (wh >> 4) + 1u;
        const std::uint32_t sh = (wh & 15u) + 1u;
        // Example: in a 10-pixel-wide edge tile, x 8 with width 4 ends at 12 and fails.
        if (sx + sw > w || sy + sh > h) {
            return protocol_fail("RFB Hextile subrectangle lies outside its tile");
        }
        fill_tile(tile, sx, sy, sw, sh, word);
    }
    return {};
}

RfbResult<void> decode_tile(RfbReader& reader, const RfbPixelFormat& format, std::uint32_t w, std::uint32_t h,
                            Tile& tile, Colours& colours, RfbDecoderState& state) {
    auto subencoding = read_u8(reader);
    if (!subencoding) {
        return rfb_fail(subencoding.error());
    }
    // A raw tile ignores every other bit and leaves the colours untouched.
    if ((*subencoding & kRaw) != 0) {
        return read_raw_tile(reader, format, w, h, tile, state);
    }
    const std::size_t bytes_per_pixel = format.bytes_per_pixel();
    // Room for two colours of up to four bytes each; the background comes first when both are
    // present.
    std::array<std::uint8_t, 8> colour_bytes{};
    const bool has_background = (*subencoding & kBackgroundSpecified) != 0;
    const bool has_foreground = (*subencoding & kForegroundSpecified) != 0;
    const std::size_t colour_count = (has_background ? 1u : 0u) + (has_foreground ? 1u : 0u);
    if (auto r = reader.read_exact({colour_bytes.data(), colour_count * bytes_per_pixel}); !r) {
        return r;
    }
    const std::uint8_t* next = colour_bytes.data();
    if (has_background) {
        colours.background = pixel_word(format, next);
        next += bytes_per_pixel;
    }
    if (has_foreground) {
        colours.foreground = pixel_word(format, next);
    }
    // The whole tile is filled with the background before subrectangles, even when this tile sent
    // none and the previous colour is used.
    fill_tile(tile, 0, 0, w, h, colours.background);
    if ((*subencoding & kAnySubrects) != 0) {
        return read_subrects(reader, format, *subencoding, w, h, tile, colours, state);
    }
    return {};
}

} // namespace

RfbResult<void> decode_hextile(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                               const RfbRect& rect, RfbDecoderState& state) {
    // The area is checked in 64 bits before any tile is read; a zero width or height reads nothing
    // at all.
    if (std::uint64_t{rect.width} * rect.height > kMaxEncodedRectanglePixels) {
        return protocol_fail("RFB Hextile rectangle is too large");
    }
    // One tile buffer and one colour state serve the whole rectangle, so colours carry across
    // tiles in reading order.
    Tile tile{};
    Colours colours;
    for (std::uint32_t ty = 0; ty < rect.height; ty += kTileSize) {
        const std::uint32_t h = std::min(kTileSize, rect.height - ty);
        for (std::uint32_t tx = 0; tx < rect.width; tx += kTileSize) {
            const std::uint32_t w = std::min(kTileSize, rect.width - tx);
            if (auto r = decode_tile(reader, format, w, h, tile, colours, state); !r) {
                return r;
            }
            // saturating_add keeps the position from wrapping; the stride is 64 bytes, one tile
            // row.
            put_rgba(fb, saturating_add(rect.x, tx), saturating_add(rect.y, ty), w, h,
                     reinterpret_cast<const std::uint8_t*>(tile.data()), kTileSize * 4); // NOLINT
        }
    }
    return {};
}

} // namespace remote::rfb
