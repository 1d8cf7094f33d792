// Hextile, ZRLE and Tight from memory: every form each encoding has reproduces the picture it
// was made from, clipped at the framebuffer's edges, with zlib streams kept across updates.

#include <gtest/gtest.h>
#include <random>

#include "rfb/EncodedData.h"
#include "rfb/RfbUpdate.h"
#include "rfb/VncNativePicture.h"
#include "rfb/X11Picture.h"

namespace {

using namespace remote::rfb;
using rfb_test::be16;
using rfb_test::be32;
using rfb_test::Bytes;
using rfb_test::concat;
using Colour = std::array<std::uint8_t, 3>;

/// A picture the tests encode: one colour per pixel.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Colour> pixels;
    // Row-major lookup with no bounds check; x and y must lie inside the picture.
    [[nodiscard]] const Colour& at(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
};

/// Colours drawn from `palette`; a tile whose index (in `tile`-sized tiles) picks it may be
/// limited to fewer colours by `colours_in_tile`.
template <class Limit>
Picture make_picture(std::uint32_t w, std::uint32_t h, std::uint32_t tile, Limit colours_in_tile) {
    // The fixed seed makes every call produce the same palette and pixels, so the tests repeat
    // exactly.
    std::mt19937 random(7);
    std::vector<Colour> palette;
    for (int i = 0; i < 20; ++i) {
        palette.push_back({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                           static_cast<std::uint8_t>(random())});
    }
    Picture p{w, h, std::vector<Colour>(std::size_t{w} * h)};
    // Tiles per row, rounded up: width 40 with tile 16 gives 3, the last one partial.
    const std::uint32_t across = (w + tile - 1) / tile;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Tiles are numbered row by row, as the encoders below number them, so the colour
            // limit lines up with the form an encoder chooses by index.
            const std::uint32_t index = (y / tile) * across + x / tile;
            const std::uint32_t n = colours_in_tile(index);
            // Tile i picks from the n palette entries starting at i mod 20, so a tile has at most
            // n colours (fewer if the draws miss some).
            p.pixels[y * w + x] = palette[(index + random() % n) % palette.size()];
        }
    }
    return p;
}

// Pixel bytes in the order blue, green, red, padding, as this file sends the uncompressed pixels
// of Hextile.
Bytes bgrx(const Colour& c) {
    return {c[2], c[1], c[0], 0};
}

Bytes update_of(std::uint16_t x, std::uint16_t y, const Picture& p, std::int32_t encoding,
                const Bytes& body) {
    // A zero byte and a rectangle count of 1, then the rectangle's x, y, width, height, encoding
    // and body. Width and height come from the picture.
    return concat({{0},
                   be16(1),
                   be16(x),
                   be16(y),
                   be16(static_cast<std::uint16_t>(p.width)),
                   be16(static_cast<std::uint16_t>(p.height)),
                   be32(static_cast<std::uint32_t>(encoding)),
                   body});
}

void apply(RfbFramebuffer& fb, RfbDecoderState& state, const Bytes& update) {
    RfbMemoryReader reader(update);
    // Requires the update to decode and to consume every byte, so an encoder here that writes too
    // much, or a decoder that reads too little, fails the test.
    const auto result = apply_framebuffer_update(reader, fb, kClientPixelFormat, state);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(reader.remaining(), 0u);
}

/// The framebuffer shows `p` at (x, y) wherever both lie.
void expect_shows(const RfbFramebuffer& fb, std::uint32_t x0, std::uint32_t y0, const Picture& p) {
    std::size_t wrong = 0;
    // The loops stop at the framebuffer edge, so only the visible part of a clipped picture is
    // checked. Every checked pixel must also be opaque.
    for (std::uint32_t y = y0; y < std::min<std::uint32_t>(fb.height(), y0 + p.height); ++y) {
        for (std::uint32_t x = x0; x < std::min<std::uint32_t>(fb.width(), x0 + p.width); ++x) {
            const Colour& c = p.at(x - x0, y - y0);
            wrong += fb.read_pixel(x, y) == std::array<std::uint8_t, 4>{c[0], c[1], c[2], 255} ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// Hextile, tile by tile: raw; background with coloured subrectangles; the previous background
// kept; background and foreground with plain subrectangles (two-colour tiles).
Bytes hextile_body(const Picture& p) {
    Bytes out;
    Colour background{};
    std::uint32_t index = 0;
    for (std::uint32_t ty = 0; ty < p.height; ty += 16) {
        // The tile form cycles with index % 4, in the same row-by-row numbering as make_picture.
        for (std::uint32_t tx = 0; tx < p.width; tx += 16, ++index) {
            // Edge tiles are smaller: width 40 gives tiles 16, 16 and 8 wide.
            const std::uint32_t w = std::min(16u, p.width - tx);
            const std::uint32_t h = std::min(16u, p.height - ty);
            const unsigned form = index % 4;
            if (form == 0) {
                // Subencoding 1, raw: every pixel of the tile follows.
                out.push_back(1);
                for (std::uint32_t y = 0; y < h; ++y) {
                    for (std::uint32_t x = 0; x < w; ++x) {
                        out = concat({out, bgrx(p.at(tx + x, ty + y))});
                    }
                }
                continue;
            }
            // Form 2 sends no background and reuses the previous tile's. Because forms cycle 0..3
            // along the index, that previous tile is always form 1.
            const bool keep = form == 2 && index > 0;
            const Colour tile_background = keep ? background : p.at(tx, ty);
            Colour foreground = tile_background;
            Bytes subrects;
            unsigned count = 0;
            for (std::uint32_t y = 0; y < h; ++y) {
                for (std::uint32_t x = 0; x < w; ++x) {
                    const Colour& c = p.at(tx + x, ty + y);
                    // Each pixel that differs from the background becomes a 1x1 subrectangle:
                    // position byte x<<4|y, and size byte 0, meaning width-1 and height-1 are both
                    // 0.
                    if (c == tile_background) {
                        continue;
                    }
                    foreground = c;
                    subrects = concat({subrects,
                                       form == 3 ? Bytes{} : bgrx(c),
                                       {static_cast<std::uint8_t>(x << 4 | y), 0}});
                    ++count;
                }
            }
            // Bit 2 is background specified (left out when the background is kept), 8 is any
            // subrectangles, and the last is either 4, foreground specified (form 3, plain
            // subrectangles), or 16, subrectangles coloured. Form 3 relies on two-colour tiles, so
            // the last non-background colour seen is the only foreground.
            std::uint8_t subencoding = (keep ? 0 : 2) | 8 | (form == 3 ? 4 : 16);
            out.push_back(subencoding);
            if (!keep) {
                out = concat({out, bgrx(tile_background)});
            }
            if (form == 3) {
                out = concat({out, bgrx(foreground)});
            }
            out.push_back(static_cast<std::uint8_t>(count));
            out = concat({out, subrects});
            background = tile_background;
        }
    }
    return out;
}

TEST(Decoders, HextileEveryTileFormClipped) {
    // 3 by 2 tiles with a partial last column and row; every fourth tile has two colours.
    const Picture p = make_picture(40, 20, 16, [](std::uint32_t i) { return i % 4 == 3 ? 2u : 4u; });
    // The 40x20 update at (3,2) runs 7 columns and 4 rows past this 36x18 framebuffer. (2,1) lies
    // outside the rectangle and must stay zero.
    auto fb = RfbFramebuffer::create(36, 18);
    RfbDecoderState state;
    // Encoding 5 is Hextile.
    apply(fb, state, update_of(3, 2, p, 5, hextile_body(p)));
    expect_shows(fb, 3, 2, p);
    EXPECT_EQ(fb.read_pixel(2, 1), (std::array<std::uint8_t, 4>{}));
}

// ZRLE, tile by tile: raw, solid, packed palettes of 2, 3 and 16 colours, plain RLE, palette RLE.
Bytes zrle_tile(const Picture& p, std::uint32_t tx, std::uint32_t ty, std::uint32_t w, std::uint32_t h,
                unsigned form) {
    // Tile pixels row by row. The palette keeps colours in first-seen order, which fixes each
    // colour's index.
    std::vector<Colour> colours;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            colours.push_back(p.at(tx + x, ty + y));
        }
    }
    // Compressed pixels are 3 bytes (blue, green, red): the 32-bit pixel without its padding byte.
    const auto cpixel = [](const Colour& c) { return Bytes{c[2], c[1], c[0]}; };
    std::vector<Colour> palette;
    for (const Colour& c : colours) {
        if (std::find(palette.begin(), palette.end(), c) == palette.end()) {
            palette.push_back(c);
        }
    }
    const auto index_of = [&](const Colour& c) {
        return static_cast<unsigned>(std::find(palette.begin(), palette.end(), c) - palette.begin());
    };
    Bytes out;
    if (form == 0) {
        out.push_back(0);
        for (const Colour& c : colours) {
            out = concat({out, cpixel(c)});
        }
    } else if (form == 1) {
        // Solid tile: subencoding 1 and one colour. Only tiles made with one colour get this form.
        out = concat({{1}, cpixel(colours[0])});
    } else if (form <= 4) {
        // Packed palette: the subencoding equals the palette size (2..16), followed by the
        // colours, then the indices packed per row.
        out.push_back(static_cast<std::uint8_t>(palette.size()));
        for (const Colour& c : palette) {
            out = concat({out, cpixel(c)});
        }
        // 1 bit for 2 colours, 2 bits for 3 or 4, and 4 bits for 5 to 16.
        const unsigned bits = palette.size() <= 2 ? 1 : palette.size() <= 4 ? 2 : 4;
        for (std::uint32_t y = 0; y < h; ++y) {
            Bytes row((w * bits + 7) / 8, 0);
            for (std::uint32_t x = 0; x < w; ++x) {
                // Most significant bits first. With 2 bits, x=5 goes into byte 1 at shift 8-2-10%8
                // = 4. Each row starts on a fresh byte.
                row[x * bits / 8] |=
                    static_cast<std::uint8_t>(index_of(colours[y * w + x]) << (8 - bits - x * bits % 8));
            }
            out = concat({out, row});
        }
    } else {
        const bool with_palette = form == 6;
        // 128 is plain RLE; palette RLE is 128 plus the palette size, so 133 for 5 colours.
        out.push_back(with_palette ? static_cast<std::uint8_t>(128 + palette.size()) : 128);
        if (with_palette) {
            for (const Colour& c : palette) {
                out = concat({out, cpixel(c)});
            }
        }
        for (std::size_t i = 0; i < colours.size();) {
            std::size_t run = 1;
            while (i + run < colours.size() && colours[i + run] == colours[i]) {
                ++run;
            }
            // In palette RLE, a lone pixel is just its index with the top bit clear; a run sets
            // the top bit and adds a length.
            if (with_palette && run == 1) {
                out.push_back(static_cast<std::uint8_t>(index_of(colours[i])));
            } else {
                out = concat({out, with_palette ? Bytes{static_cast<std::uint8_t>(128 | index_of(colours[i]))}
                                                : cpixel(colours[i])});
                // The length minus one is written as bytes of 255 ending with one byte below 255:
                // a run of 300 writes 255, 44, and a run of 256 writes 255, 0.
                for (std::size_t left = run - 1;; left -= 255) {
                    out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(left, 255)));
                    if (left < 255) {
                        break;
                    }
                }
            }
            i += run;
        }
    }
    return out;
}

TEST(Decoders, ZrleEveryTileFormAcrossUpdatesOfOneStream) {
    // Forms by tile index: raw, solid, palettes of 2, 3 and 16, plain RLE, palette RLE.
    constexpr std::uint32_t kColours[] = {20, 1, 2, 3, 16, 3, 5};
    // 202x94 pixels form 4 by 2 tiles of 64, the last column 10 wide and the last row 30 high.
    // Tiles 0..7 get forms 0..6 and then 0 again, each made with its form's count from kColours.
    const Picture p =
        make_picture(64 * 3 + 10, 64 + 30, 64, [&](std::uint32_t i) { return kColours[i % 7]; });
    auto fb = RfbFramebuffer::create(240, 100);
    RfbDecoderState state;
    rfb_test::Deflater stream;
    // Both updates are compressed on one Deflater, so the second decodes only if the decoder kept
    // its zlib stream from the first. At x 60 the 202-wide picture runs past the 240-wide
    // framebuffer and is clipped.
    for (const std::uint16_t x : {std::uint16_t{0}, std::uint16_t{60}}) {
        SCOPED_TRACE(x);
        Bytes data;
        std::uint32_t index = 0;
        for (std::uint32_t ty = 0; ty < p.height; ty += 64) {
            for (std::uint32_t tx = 0; tx < p.width; tx += 64, ++index) {
                data = concat({data, zrle_tile(p, tx, ty, std::min(64u, p.width - tx),
                                               std::min(64u, p.height - ty), index % 7)});
            }
        }
        const Bytes z = stream.next(data);
        // ZRLE (encoding 16) body: a 4-byte length, then the zlib data.
        apply(fb, state, update_of(x, 3, p, 16, concat({be32(static_cast<std::uint32_t>(z.size())), z})));
        expect_shows(fb, x, 3, p);
    }
}

Bytes tight_rect(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, const Bytes& body) {
    // Rectangle header with encoding 7, Tight.
    return concat({be16(x), be16(y), be16(w), be16(h), be32(7), body});
}

// Tight pixels here are red, green, blue, unlike the blue-first pixels of the other encodings in
// this file.
Bytes rgb_of(const Picture& p) {
    Bytes out;
    for (const Colour& c : p.pixels) {
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

/// The gradient filter's differences, as a server computes them.
Bytes gradient_of(const Picture& p) {
    Bytes out;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            for (unsigned c = 0; c < 3; ++c) {
                // Per channel, the prediction is left + up - up-left, clamped to 0..255, with
                // missing neighbours taken as 0. The byte sent is the pixel minus the prediction,
                // mod 256: left 200, up 100 and up-left 50 predict 250, and a value of 240 sends
                // 246.
                const int left = x > 0 ? p.at(x - 1, y)[c] : 0;
                const int up = y > 0 ? p.at(x, y - 1)[c] : 0;
                const int up_left = x > 0 && y > 0 ? p.at(x - 1, y - 1)[c] : 0;
                const int predicted = std::clamp(left + up - up_left, 0, 255);
                out.push_back(static_cast<std::uint8_t>(p.at(x, y)[c] - predicted));
            }
        }
    }
    return out;
}

Bytes zlib_part(rfb_test::Deflater& stream, const Bytes& data) {
    const Bytes z = stream.next(data);
    // Tight's zlib data: a compact length, then the bytes this stream produced.
    return concat({rfb_test::compact_length(static_cast<std::uint32_t>(z.size())), z});
}

TEST(Decoders, TightEveryFormAndStreamReset) {
    const auto any = [](std::uint32_t) { return 20u; };
    const Picture copy = make_picture(20, 10, 64, any);
    const Picture gradient = make_picture(17, 9, 64, any);
    const Picture two = make_picture(13, 8, 64, [](std::uint32_t) { return 2u; });
    const Picture many = make_picture(12, 6, 64, [](std::uint32_t) { return 7u; });
    const Picture tiny = make_picture(3, 1, 64, any); // 9 bytes: sent without zlib
    // The two-colour palette is the first pixel's colour plus the first colour that differs from
    // it; bit 1 marks the second.
    std::vector<Colour> two_palette{two.pixels[0]};
    for (const Colour& c : two.pixels) {
        if (c != two_palette[0]) {
            two_palette.push_back(c);
            break;
        }
    }
    std::vector<Colour> many_palette;
    for (const Colour& c : many.pixels) {
        if (std::find(many_palette.begin(), many_palette.end(), c) == many_palette.end()) {
            many_palette.push_back(c);
        }
    }
    Bytes two_bits;
    for (std::uint32_t y = 0; y < two.height; ++y) {
        Bytes row((two.width + 7) / 8, 0);
        for (std::uint32_t x = 0; x < two.width; ++x) {
            // 1 bit per pixel, most significant bit first, each row padded to a whole byte, so 13
            // pixels take 2 bytes per row.
            row[x / 8] |= static_cast<std::uint8_t>((two.at(x, y) == two_palette[1] ? 1 : 0) << (7 - x % 8));
        }
        two_bits = concat({two_bits, row});
    }
    Bytes many_indices;
    for (const Colour& c : many.pixels) {
        many_indices.push_back(static_cast<std::uint8_t>(
            std::find(many_palette.begin(), many_palette.end(), c) - many_palette.begin()));
    }
    const auto palette_bytes = [](const std::vector<Colour>& palette) {
        // Palette filter data: the colour count minus one, then red, green and blue for each
        // colour.
        Bytes out{static_cast<std::uint8_t>(palette.size() - 1)};
        for (const Colour& c : palette) {
            out.insert(out.end(), c.begin(), c.end());
        }
        return out;
    };
    // One Deflater per Tight zlib stream, numbered 0..3, used by the rectangles that name that
    // stream.
    std::array<rfb_test::Deflater, 4> streams;
    auto fb = RfbFramebuffer::create(50, 30);
    RfbDecoderState state;
    // Control bytes: 0x80 fill; 0x00 copy on stream 0; 0x60 stream 2 with filter 2 (gradient);
    // 0x50 stream 1 and 0x70 stream 3, each with filter 1 (palette). The fill covers the whole
    // 50x30 framebuffer first, so (0,0) keeps its colour. The 17-wide gradient rectangle at
    // (40,20) loses 7 columns.
    const Bytes first = concat({
        {0},
        be16(6),
        tight_rect(0, 0, 50, 30, {0x80, 10, 20, 30}), // fill
        tight_rect(1, 1, 20, 10, concat({{0x00}, zlib_part(streams[0], rgb_of(copy))})),
        tight_rect(40, 20, 17, 9,
                   concat({{0x60, 2}, zlib_part(streams[2], gradient_of(gradient))})), // clipped
        tight_rect(25, 1, 13, 8,
                   concat({{0x50, 1}, palette_bytes(two_palette), zlib_part(streams[1], two_bits)})),
        tight_rect(25, 10, 12, 6,
                   concat({{0x70, 1}, palette_bytes(many_palette), zlib_part(streams[3], many_indices)})),
        tight_rect(1, 20, 3, 1, concat({{0x00}, rgb_of(tiny)})),
    });
    apply(fb, state, first);
    expect_shows(fb, 1, 1, copy);
    expect_shows(fb, 40, 20, gradient);
    expect_shows(fb, 25, 1, two);
    expect_shows(fb, 25, 10, many);
    expect_shows(fb, 1, 20, tiny);
    EXPECT_EQ(fb.read_pixel(0, 0), (std::array<std::uint8_t, 4>{10, 20, 30, 255}));

    // Stream 1 reset by its bit in the control byte, and a new stream on the server's side.
    rfb_test::Deflater fresh;
    // 0x12 reads stream 1 after resetting it (low-nibble bit 1), to match a Deflater that starts
    // anew. The second rectangle carries on with stream 0 without a reset, so the decoder must
    // reset only stream 1.
    apply(fb, state,
          concat({{0},
                  be16(2),
                  tight_rect(2, 2, 20, 10, concat({{0x12}, zlib_part(fresh, rgb_of(copy))})),
                  tight_rect(24, 14, 20, 10, concat({{0x00}, zlib_part(streams[0], rgb_of(copy))}))}));
    expect_shows(fb, 2, 2, copy);
    expect_shows(fb, 24, 14, copy);
}

TEST(Decoders, EmptyRectanglesOfEveryFormPaintNothing) {
    // Zero columns or rows: no data follows the filter, and nothing is painted or read past.
    const Bytes update = concat({{0},
                                 be16(6),
                                 tight_rect(1, 1, 0, 3, {0x00}),
                                 tight_rect(1, 1, 0, 3, {0x40, 2}),
                                 tight_rect(1, 1, 3, 0, {0x40, 2}),
                                 tight_rect(1, 1, 0, 2, {0x40, 1, 1, 1, 2, 3, 4, 5, 6}),
                                 concat({be16(1), be16(1), be16(0), be16(4), be32(5)}),
                                 concat({be16(1), be16(1), be16(4), be16(0), be32(16), be32(0)})});
    auto fb = RfbFramebuffer::create(4, 4);
    RfbDecoderState state;
    // The six rectangles are a Tight copy, Tight gradient (zero width, then zero height), Tight
    // palette, Hextile and ZRLE, with zlib length 0. apply requires every byte to be consumed, so
    // the palette's six colour bytes must still be read. (1,1) stays zero only if none of them
    // painted.
    apply(fb, state, update);
    EXPECT_EQ(fb.read_pixel(1, 1), (std::array<std::uint8_t, 4>{}));
}

TEST(Decoders, TightJpegWhollyInsideAndClipped) {
    // The 32x16 JPEG is decoded at x 0, inside the 40x20 framebuffer, and at x 20, where 12
    // columns are clipped.
    const Bytes jpeg = rfb_test::jpeg_picture(32, 16, 5);
    // Control byte 0x90 is JPEG: a compact length, then the JPEG data.
    const Bytes body =
        concat({{0x90}, rfb_test::compact_length(static_cast<std::uint32_t>(jpeg.size())), jpeg});
    for (const std::uint16_t x : {std::uint16_t{0}, std::uint16_t{20}}) {
        SCOPED_TRACE(x);
        auto fb = RfbFramebuffer::create(40, 20);
        RfbDecoderState state;
        apply(fb, state, concat({{0}, be16(1), tight_rect(x, 2, 32, 16, body)}));
        EXPECT_EQ(state.jpeg_rectangles, 1u);
        // Compare with the picture jpeg_picture shades: red by column, green by row.
        rfb_test::Rgba seen;
        rfb_test::Rgba wanted;
        for (std::uint32_t y = 0; y < 16; ++y) {
            // Only visible columns are compared; at x 20 these are columns 0..19.
            for (std::uint32_t col = 0; col < 32 && x + col < 40; ++col) {
                const auto px = fb.read_pixel(x + col, 2 + y);
                seen.insert(seen.end(), px.begin(), px.end());
                wanted.insert(wanted.end(),
                              {static_cast<std::uint8_t>(col * 4 + 5), static_cast<std::uint8_t>(y * 4 + 5),
                               static_cast<std::uint8_t>(128 + 5), 255});
            }
        }
        // JPEG loses detail, so the check is a PSNR above 35 dB, a mean squared error below about
        // 20.6 per colour byte, rather than equality.
        EXPECT_GT(rfb_test::psnr(seen, wanted), 35.0);
        // (0,0) lies above the rectangle, which starts at row 2, and must stay unpainted.
        EXPECT_EQ(fb.read_pixel(0, 0), (std::array<std::uint8_t, 4>{}));
    }
}

// The window's picture follows the framebuffer only in the rows each update changed, so every
// decoder must have its rows counted as changed, or the window keeps showing the old ones.
TEST(Decoders, EveryEncodingReachesTheNativePictureInTheRowsItChanged) {
    const Picture p = make_picture(20, 6, 16, [](std::uint32_t) { return 4u; });
    const Bytes zrle = rfb_test::deflated(zrle_tile(p, 0, 0, p.width, p.height, 0));
    const Bytes tight_copy = rfb_test::deflated(rgb_of(p));
    const Bytes jpeg = rfb_test::jpeg_picture(20, 6, 3);
    struct Case {
        const char* name;
        Bytes update;
    };
    // Each case paints a 20x6 rectangle at (4,7), so rows 7..12 change. The Tight fill case uses
    // only p's size.
    const Case kCases[] = {
        {"Hextile", update_of(4, 7, p, 5, hextile_body(p))},
        {"ZRLE", update_of(4, 7, p, 16, concat({be32(static_cast<std::uint32_t>(zrle.size())), zrle}))},
        {"Tight fill", update_of(4, 7, p, 7, {0x80, 10, 20, 30})},
        {"Tight copy",
         update_of(4, 7, p, 7,
                   concat({{0x00},
                           rfb_test::compact_length(static_cast<std::uint32_t>(tight_copy.size())),
                           tight_copy}))},
        {"Tight JPEG",
         update_of(4, 7, p, 7,
                   concat(
                       {{0x90}, rfb_test::compact_length(static_cast<std::uint32_t>(jpeg.size())), jpeg}))},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto fb = RfbFramebuffer::create(30, 20);
        RfbDecoderState state;
        VncNativePicture native;
        // A new follower first reports every row. After the update it must report exactly {7,13},
        // rows 7 to 12.
        ASSERT_EQ(native.follow(fb), (std::vector<RowSpan>{{0, 20}}));
        apply(fb, state, c.update);
        EXPECT_EQ(native.follow(fb), (std::vector<RowSpan>{{7, 13}}));
        EXPECT_NE(fb.read_pixel(4, 7), (std::array<std::uint8_t, 4>{})) << "the rectangle was painted";
        const RfbFramebuffer picture = native.snapshot();
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < fb.height(); ++y) {
            for (std::uint32_t x = 0; x < fb.width(); ++x) {
                const auto rgba = fb.read_pixel(x, y);
                // Blue, green, red, alpha in memory: the window's ARGB32 on this machine.
                wrong += picture.read_pixel(x, y) ==
                                 std::array<std::uint8_t, 4>{rgba[2], rgba[1], rgba[0], rgba[3]}
                             ? 0
                             : 1;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A desktop resize remakes the framebuffer but not the connection: the server's zlib streams
// carry on, so the decoder's must too, even when the resize comes in the middle of an update.
TEST(Decoders, ZlibStreamsCarryOnAcrossAResize) {
    const Picture p = make_picture(20, 6, 64, [](std::uint32_t) { return 20u; });
    const Bytes data = zrle_tile(p, 0, 0, p.width, p.height, 0);
    rfb_test::Deflater stream;
    auto fb = RfbFramebuffer::create(30, 20);
    RfbDecoderState state;
    // Two successive chunks of one stream; the second needs the zlib state left by the first.
    const Bytes first = stream.next(data);
    apply(fb, state, update_of(1, 1, p, 16, concat({be32(static_cast<std::uint32_t>(first.size())), first})));
    expect_shows(fb, 1, 1, p);
    const Bytes second = stream.next(data);
    // One update of two rectangles: a DesktopSize pseudo-rectangle (-223) that resizes to 40x24,
    // then the ZRLE rectangle at (9,15), whose data comes after the resize within the same update.
    apply(fb, state,
          concat({{0},
                  be16(2),
                  concat({be16(0), be16(0), be16(40), be16(24), be32(static_cast<std::uint32_t>(-223))}),
                  concat({be16(9), be16(15), be16(20), be16(6), be32(16)}),
                  be32(static_cast<std::uint32_t>(second.size())),
                  second}));
    ASSERT_EQ(fb.width(), 40);
    // 9+20 and 15+6 fit inside 40x24, so the whole picture must show.
    expect_shows(fb, 9, 15, p);
}

} // namespace
