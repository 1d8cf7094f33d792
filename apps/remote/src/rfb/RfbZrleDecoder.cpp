/*
 * Decodes one ZRLE rectangle: checks the claimed area and compressed length against limits,
 * inflates the data through the connection's persistent ZRLE stream into a reusable scratch buffer
 * in `state`, then walks the rectangle in 64 by 64 tiles in row-major order. For each tile,
 * decode_tile reads a subencoding byte and hands off to a raw, solid, packed-palette, plain-RLE or
 * palette-RLE reader. Each reader fills a tile buffer with RGBA words, and put_rgba paints the
 * tile into the framebuffer. Every read goes through TileData, so short data fails the rectangle
 * instead of reading past the inflated bytes.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>

#include "rfb/RfbCompactPixel.h"
#include "rfb/RfbDecoders.h"
#include "rfb/RfbUpdate.h"

namespace remote::rfb {

namespace {

constexpr std::uint32_t kTileSize = 64;
// 4096 pixels per full tile; a run length can never exceed the pixels left in the tile, so no run
// can exceed this.
constexpr std::uint32_t kTilePixels = kTileSize * kTileSize;
// Palette RLE takes its palette size from the subencoding minus 128, so at most 255 - 128 = 127
// colours.
constexpr unsigned kMaxPaletteSize = 127;
// Subencoding 129 lies between plain RLE and the palette RLE range and falls through to the
// unknown-subencoding failure.
constexpr std::uint8_t kPlainRle = 128;
constexpr const char* kShortData = "RFB ZRLE data ends inside a tile";

/// One tile's RGBA8 pixels, packed at the tile's own width.
using Tile = std::array<std::uint32_t, kTilePixels>;
using Palette = std::array<std::uint32_t, kMaxPaletteSize>;

/// The inflated bytes of one rectangle, read with a check before every step.
class TileData {
  public:
    explicit TileData(std::span<const std::uint8_t> bytes)
        : m_next(bytes.data()), m_end(bytes.data() + bytes.size()) {}

    /// The next `n` bytes, or null when fewer are left.
    const std::uint8_t* take(std::size_t n) {
        // The remaining size is compared rather than advancing first, so a pointer past the end is
        // never formed.
        if (static_cast<std::size_t>(m_end - m_next) < n) {
            return nullptr;
        }
        const std::uint8_t* at = m_next;
        m_next += n;
        return at;
    }

  private:
    const std::uint8_t* m_next;
    const std::uint8_t* m_end;
};

/// The most inflated bytes a rectangle of `pixels` pixels in `tiles` tiles can need: per tile a
/// subencoding byte and the largest palette, and per pixel a colour and a run length byte
/// (plain RLE with every run one pixel long is the longest form).
std::uint64_t most_data(std::uint64_t pixels, std::uint64_t tiles, unsigned pixel_size) {
    // For example, a 100x70 rectangle with 3-byte pixels has 2x2 = 4 tiles and 7000 pixels: 4 * (1
    // + 127*3) + 7000 * 4 = 1528 + 28000 = 29528 bytes.
    return tiles * (1 + kMaxPaletteSize * std::uint64_t{pixel_size}) + pixels * (pixel_size + 1u);
}

/// A run length: bytes added up until one is not 255, plus one.
RfbResult<std::uint32_t> read_run(TileData& data, std::uint32_t room) {
    // Each run is at least one pixel; bytes 255 then 10 give 1 + 255 + 10 = 266.
    std::uint32_t length = 1;
    while (true) {
        const std::uint8_t* b = data.take(1);
        if (b == nullptr) {
            return protocol_fail(kShortData);
        }
        length += *b;
        // Checked after every byte, so a long chain of 255 bytes stops as soon as it passes the
        // tile's remaining pixels and the sum cannot grow without bound.
        if (length > room) {
            return protocol_fail("RFB ZRLE run reaches past its tile");
        }
        if (*b != 255) {
            return length;
        }
    }
}

RfbResult<void> read_palette(TileData& data, const RfbCompactPixel& pixel, unsigned size, Palette& palette) {
    const std::uint8_t* bytes = data.take(std::size_t{size} * pixel.size());
    if (bytes == nullptr) {
        return protocol_fail(kShortData);
    }
    // Converts the `size` compact colours into the palette's words as RGBA bytes; entries past
    // `size` keep their zero value.
    pixel.to_rgba(bytes, size, reinterpret_cast<std::uint8_t*>(palette.data())); // NOLINT
    return {};
}

RfbResult<void> packed_palette_tile(TileData& data, const RfbCompactPixel& pixel, unsigned size,
                                    std::uint32_t w, std::uint32_t h, Tile& tile) {
    Palette palette{};
    if (auto r = read_palette(data, pixel, size, palette); !r) {
        return r;
    }
    // Palette sizes 2 use 1 bit per index, 3 to 4 use 2 bits and 5 to 16 use 4 bits.
    const unsigned bits = size <= 2 ? 1 : size <= 4 ? 2 : 4;
    // Each row starts on a byte boundary: a 10-pixel row at 2 bits is 20 bits, rounded up to 3
    // bytes.
    const std::uint32_t row_bytes = (w * bits + 7) / 8;
    const std::uint8_t* bytes = data.take(std::size_t{row_bytes} * h);
    if (bytes == nullptr) {
        return protocol_fail(kShortData);
    }
    const unsigned mask = (1u << bits) - 1u;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = bytes + std::size_t{y} * row_bytes;
        std::uint32_t* out = tile.data() + y * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t bit = x * bits;
            // Indices are packed from the high bit down: with 2 bits, pixel 5 starts at bit 10, so
            // it is in byte 1, shifted right by 8 - 2 - 2 = 4.
            const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
            // A 2-bit index can name entry 3 while the palette has only 3 colours, so each index
            // is checked against `size`.
            if (index >= size) {
                return protocol_fail("RFB ZRLE palette index is out of range");
            }
            out[x] = palette[index];
        }
    }
    return {};
}

RfbResult<void> plain_rle_tile(TileData& data, const RfbCompactPixel& pixel, std::uint32_t count,
                               Tile& tile) {
    // Every run is capped at `count - done`, so the loop ends with exactly `count` pixels written.
    for (std::uint32_t done = 0; done < count;) {
        const std::uint8_t* colour = data.take(pixel.size());
        if (colour == nullptr) {
            return protocol_fail(kShortData);
        }
        auto run = read_run(data, count - done);
        if (!run) {
            return rfb_fail(run.error());
        }
        std::fill_n(tile.data() + done, *run, pixel.to_word(colour));
        done += *run;
    }
    return {};
}

RfbResult<void> palette_rle_tile(TileData& data, const RfbCompactPixel& pixel, unsigned size,
                                 std::uint32_t count, Tile& tile) {
    Palette palette{};
    if (auto r = read_palette(data, pixel, size, palette); !r) {
        return r;
    }
    for (std::uint32_t done = 0; done < count;) {
        const std::uint8_t* b = data.take(1);
        if (b == nullptr) {
            return protocol_fail(kShortData);
        }
        // The low seven bits pick the colour; a set high bit means a run length follows, otherwise
        // the colour covers one pixel.
        const unsigned index = *b & 127u;
        if (index >= size) {
            return protocol_fail("RFB ZRLE palette index is out of range");
        }
        std::uint32_t run = 1;
        if ((*b & 128u) != 0) {
            auto length = read_run(data, count - done);
            if (!length) {
                return rfb_fail(length.error());
            }
            run = *length;
        }
        std::fill_n(tile.data() + done, run, palette[index]);
        done += run;
    }
    return {};
}

RfbResult<void> decode_tile(TileData& data, const RfbCompactPixel& pixel, std::uint32_t w, std::uint32_t h,
                            Tile& tile) {
    const std::uint8_t* head = data.take(1);
    if (head == nullptr) {
        return protocol_fail(kShortData);
    }
    const std::uint8_t subencoding = *head;
    // At most 64 * 64 = 4096, so the product cannot overflow.
    const std::uint32_t count = w * h;
    auto* tile_bytes = reinterpret_cast<std::uint8_t*>(tile.data()); // NOLINT
    if (subencoding == 0) {
        const std::uint8_t* bytes = data.take(std::size_t{count} * pixel.size());
        if (bytes == nullptr) {
            return protocol_fail(kShortData);
        }
        pixel.to_rgba(bytes, count, tile_bytes);
        return {};
    }
    if (subencoding == 1) {
        const std::uint8_t* colour = data.take(pixel.size());
        if (colour == nullptr) {
            return protocol_fail(kShortData);
        }
        std::fill_n(tile.data(), count, pixel.to_word(colour));
        return {};
    }
    // Subencodings 0 and 1 were handled above, so this branch covers palettes of 2 to 16 colours.
    if (subencoding <= 16) {
        return packed_palette_tile(data, pixel, subencoding, w, h, tile);
    }
    if (subencoding == kPlainRle) {
        return plain_rle_tile(data, pixel, count, tile);
    }
    // Covers subencodings 130 to 255, which are palettes of 2 to 127 colours.
    if (subencoding > kPlainRle + 1) {
        return palette_rle_tile(data, pixel, subencoding - kPlainRle, count, tile);
    }
    return protocol_fail(fmt::format("RFB ZRLE tile has unknown subencoding {}", subencoding));
}

} // namespace

RfbResult<void> decode_zrle(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                            const RfbRect& rect, RfbDecoderState& state) {
    auto compressed = read_u32(reader);
    if (!compressed) {
        return rfb_fail(compressed.error());
    }
    // The area is checked before any size is derived from it, so the buffer sizing below is
    // bounded by kMaxEncodedRectanglePixels.
    const std::uint64_t pixels = std::uint64_t{rect.width} * rect.height;
    if (pixels > kMaxEncodedRectanglePixels) {
        return protocol_fail("RFB ZRLE rectangle is too large");
    }
    const RfbCompactPixel pixel = RfbCompactPixel::zrle(format);
    const std::uint64_t tiles = std::uint64_t{(rect.width + kTileSize - 1u) / kTileSize} *
                                ((rect.height + kTileSize - 1u) / kTileSize);
    // The most inflated bytes this rectangle can use; it bounds both the accepted compressed
    // length and the output buffer.
    const auto limit = static_cast<std::size_t>(most_data(pixels, tiles, pixel.size()));
    if (*compressed > max_compressed_bytes(limit)) {
        return protocol_fail("RFB ZRLE data is longer than its rectangle can need");
    }
    // The scratch buffer only grows and is reused for later rectangles, so it is resized only when
    // too small.
    if (state.data.size() < limit) {
        state.data.resize(limit);
    }
    // The stream is inflated through `state.zrle`, which is kept across rectangles, and writes at
    // most `limit` bytes; `produced` is how many it wrote.
    auto produced = state.zrle.inflate(reader, *compressed, {state.data.data(), limit});
    if (!produced) {
        return rfb_fail(produced.error());
    }
    // Only the bytes actually produced are visible to the tile readers; bytes left over after the
    // last tile are not read.
    TileData data({state.data.data(), *produced});
    // One buffer is reused for all tiles; each subencoding writes all w*h entries before painting,
    // so nothing from an earlier tile shows through.
    Tile tile{};
    // Tiles are taken left to right, then top to bottom, matching the order they appear in the
    // stream; edge tiles are narrower or shorter.
    for (std::uint32_t ty = 0; ty < rect.height; ty += kTileSize) {
        const std::uint32_t h = std::min(kTileSize, rect.height - ty);
        for (std::uint32_t tx = 0; tx < rect.width; tx += kTileSize) {
            const std::uint32_t w = std::min(kTileSize, rect.width - tx);
            if (auto r = decode_tile(data, pixel, w, h, tile); !r) {
                return r;
            }
            // The tile is packed at its own width, so its stride is w * 4 bytes.
            put_rgba(fb, saturating_add(rect.x, tx), saturating_add(rect.y, ty), w, h,
                     reinterpret_cast<const std::uint8_t*>(tile.data()), std::size_t{w} * 4); // NOLINT
        }
    }
    return {};
}

} // namespace remote::rfb
