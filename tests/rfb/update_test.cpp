// FramebufferUpdate decoding from memory: every limit at its boundary, clipping, overlapping
// copies, RRE ordering, the skipped messages, and pixel conversion for other formats.

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <set>

#include "rfb/EncodedData.h"
#include "rfb/RfbFramebuffer.h"
#include "rfb/RfbUpdate.h"
#include "rfb/ScriptedServer.h"
#include "rfb/VncFrameSlot.h"
#include "rfb/VncNativePicture.h"

namespace {

using namespace remote::rfb;
using rfb_test::be16;
using rfb_test::be32;
using rfb_test::Bytes;
using rfb_test::concat;
using Pixel = std::array<std::uint8_t, 4>;

// Builds the start of a FramebufferUpdate without its message-type byte: one zero byte, then the
// big-endian rectangle count. The session test's wire messages begin with two zero bytes, so
// apply_framebuffer_update is handed the stream just after the type.
Bytes update_header(std::uint16_t rectangles) {
    return concat({{0}, be16(rectangles)});
}

// Each rectangle header is 12 bytes: x, y, width and height as big-endian 16-bit values, then the
// encoding as 32 bits. A negative pseudo-encoding such as -223 goes out as its two's-complement
// bit pattern through the unsigned cast.
Bytes rect_header(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::int32_t encoding) {
    return concat({be16(x), be16(y), be16(w), be16(h), be32(static_cast<std::uint32_t>(encoding))});
}

/// A client-format wire pixel for an RGB colour (blue, green, red, unused).
Bytes wire(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The fourth byte is ignored on decoding: the client-format case in PixelConversion turns
    // {0x10, 0x20, 0x30, 0} into red 0x30, green 0x20, blue 0x10 with alpha 255.
    return {b, g, r, 0};
}

// Encoding 0 followed by width times height copies of one wire pixel, so a 2 x 2 rectangle is 12 +
// 16 = 28 bytes. The pixel count is taken as size_t so that 16-bit sizes cannot overflow int.
Bytes raw_rect(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint8_t r,
               std::uint8_t g, std::uint8_t b) {
    Bytes out = rect_header(x, y, w, h, 0);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        const Bytes p = wire(r, g, b);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Each call decodes with a fresh RfbDecoderState, so nothing from an earlier call carries over
// into the next. When left is given it receives the unread byte count, which lets a case prove the
// decoder consumed exactly its own message.
RfbResult<RfbUpdateStats> apply_bytes(RfbFramebuffer& fb, const Bytes& bytes, std::size_t* left = nullptr) {
    RfbMemoryReader reader(bytes);
    RfbDecoderState state;
    auto result = apply_framebuffer_update(reader, fb, kClientPixelFormat, state);
    if (left != nullptr) {
        *left = reader.remaining();
    }
    return result;
}

// Pixels are compared as red, green, blue, alpha. kNone, transparent black, is what a new
// framebuffer holds and what read_pixel returns outside the framebuffer.
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel kNone{0, 0, 0, 0};

// An update with no rectangles still counts: the generation goes from 0 to 1.
TEST(FramebufferUpdate, ZeroRectanglesAdvanceTheGeneration) {
    auto fb = RfbFramebuffer::create(4, 4);
    ASSERT_TRUE(apply_bytes(fb, update_header(0)).has_value());
    EXPECT_EQ(fb.generation(), 1u);
}

TEST(FramebufferUpdate, LimitsFailBeforeWorkIsDone) {
    // Each case leaves no bytes after the point where the limit must be checked, so a check made
    // too late shows up as an end-of-stream error instead of the message.
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // Worked limits: 4097 x 4096 is 16,781,312 pixels, just over 4096 x 4096 = 16,777,216, and a
    // zero width or height is refused the same way. In the last case, 0x00 is the Tight control
    // byte and 0xb4 0x08 is a compact length: 0xb4 has its high bit set and carries 52, and 0x08
    // shifted left by 7 adds 1024, giving 1076.
    const Case kCases[] = {
        {"4,097 rectangles", update_header(4097), "RFB update has too many rectangles"},
        {"encoding 6", concat({update_header(1), rect_header(0, 0, 1, 1, 6)}), "unsupported RFB encoding 6"},
        {"encoding 15", concat({update_header(1), rect_header(0, 0, 1, 1, 15)}),
         "unsupported RFB encoding 15"},
        // The levels are offered by the client only; a server that sends one is broken.
        {"level pseudo-encoding", concat({update_header(1), rect_header(0, 0, 1, 1, -24)}),
         "unsupported RFB encoding -24"},
        {"cursor 257 wide", concat({update_header(1), rect_header(0, 0, 257, 1, -239)}),
         "RFB cursor shape exceeds the 256 pixel limit"},
        {"cursor 257 high", concat({update_header(1), rect_header(0, 0, 1, 257, -239)}),
         "RFB cursor shape exceeds the 256 pixel limit"},
        {"desktop name 16,385", concat({update_header(1), rect_header(0, 0, 0, 0, -307), be32(16'385)}),
         "RFB desktop name exceeds the 16 KiB limit"},
        {"desktop name 4 GiB", concat({update_header(1), rect_header(0, 0, 0, 0, -307), be32(0xffffffff)}),
         "RFB desktop name exceeds the 16 KiB limit"},
        {"desktop 4097 x 4096", concat({update_header(1), rect_header(0, 0, 4097, 4096, -223)}),
         "RFB framebuffer dimensions exceed the 16 megapixel limit"},
        {"desktop 0 x 600", concat({update_header(1), rect_header(0, 0, 0, 600, -223)}),
         "RFB framebuffer dimensions exceed the 16 megapixel limit"},
        {"extended desktop 800 x 0",
         concat({update_header(1), rect_header(0, 0, 800, 0, -308), Bytes{1, 0, 0, 0}, Bytes(16, 0)}),
         "RFB framebuffer dimensions exceed the 16 megapixel limit"},
        {"raw 4097 x 4096", concat({update_header(1), rect_header(0, 0, 4097, 4096, 0)}),
         "RFB raw rectangle is too large"},
        {"raw 65535 x 65535", concat({update_header(1), rect_header(0, 0, 65535, 65535, 0)}),
         "RFB raw rectangle is too large"},
        {"copy 4097 x 4096", concat({update_header(1), rect_header(0, 0, 4097, 4096, 1), be32(0)}),
         "RFB copy rectangle is too large"},
        {"rre 1,000,001", concat({update_header(1), rect_header(0, 0, 1, 1, 2), be32(1'000'001)}),
         "RFB RRE update has too many subrectangles"},
        {"rre background", concat({update_header(1), rect_header(0, 0, 4097, 4096, 2), be32(0)}),
         "RRE background rectangle exceeds the pixel work limit"},
        {"rre subrectangle",
         concat({update_header(1), rect_header(0, 0, 1, 1, 2), be32(1), wire(0, 0, 0), wire(1, 1, 1), be16(0),
                 be16(0), be16(4097), be16(4096)}),
         "RRE subrectangle exceeds the pixel work limit"},
        {"hextile 4097 x 4096", concat({update_header(1), rect_header(0, 0, 4097, 4096, 5)}),
         "RFB Hextile rectangle is too large"},
        {"zrle 4097 x 4096", concat({update_header(1), rect_header(0, 0, 4097, 4096, 16), be32(0)}),
         "RFB ZRLE rectangle is too large"},
        {"tight 4097 x 4096", concat({update_header(1), rect_header(0, 0, 4097, 4096, 7)}),
         "RFB Tight rectangle is too large"},
        // One pixel needs at most 386 inflated bytes; 1,434 compressed bytes may carry them.
        {"zrle 1,435 bytes for one pixel",
         concat({update_header(1), rect_header(0, 0, 1, 1, 16), be32(1435)}),
         "RFB ZRLE data is longer than its rectangle can need"},
        // 4 x 4 pixels of 3 bytes: 48 bytes, which 1,075 compressed bytes may carry.
        {"tight 1,076 bytes for 48",
         concat({update_header(1), rect_header(0, 0, 4, 4, 7), {0x00, 0xb4, 0x08}}),
         "RFB Tight compact length is longer than its rectangle can need"},
    };
    // Each case gets a fresh 8 x 8 framebuffer. The Protocol kind separates a refused value from a
    // stream that ran short, and generation 0 shows that a failed update does not count.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto fb = RfbFramebuffer::create(8, 8);
        const auto result = apply_bytes(fb, c.bytes);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().kind, RfbError::Kind::Protocol);
        EXPECT_EQ(fb.generation(), 0u);
    }
}

TEST(FramebufferUpdate, LastRectEndsAnUpdateOfUnknownLength) {
    // 0xFFFF rectangles means "until LastRect"; the bytes after it belong to the next message.
    auto fb = RfbFramebuffer::create(4, 4);
    std::size_t left = 0;
    // Encoding -224 is the LastRect pseudo-rectangle. The single byte 2 after it must stay unread,
    // which is what left == 1 checks.
    const Bytes bytes = concat(
        {update_header(0xffff), raw_rect(0, 0, 1, 1, 255, 0, 0), rect_header(0, 0, 0, 0, -224), Bytes{2}});
    const auto stats = apply_bytes(fb, bytes, &left);
    ASSERT_TRUE(stats.has_value()) << stats.error().message;
    // LastRect itself is not counted, so only the raw rectangle appears in the statistics.
    EXPECT_EQ(stats->rectangles, 1u);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(fb.read_pixel(0, 0), kRed);
    EXPECT_EQ(fb.generation(), 1u);

    // Without LastRect such an update still holds at most 4,096 rectangles.
    Bytes endless = update_header(0xffff);
    // 4097 one-pixel raw rectangles of 16 bytes each, with no LastRect after them.
    for (int i = 0; i < 4097; ++i) {
        const Bytes r = raw_rect(0, 0, 1, 1, 0, 0, 255);
        endless.insert(endless.end(), r.begin(), r.end());
    }
    auto fb2 = RfbFramebuffer::create(4, 4);
    const auto refused = apply_bytes(fb2, endless, &left);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "RFB update has too many rectangles");
    // The 16 bytes left are exactly the final rectangle's 12-byte header and 4-byte pixel, so the
    // count is checked before that header is read.
    EXPECT_EQ(left, 12u + 4u) << "the 4,097th rectangle is never read";
}

TEST(FramebufferUpdate, DesktopSizeChangesTheFramebufferMidUpdate) {
    struct Case {
        const char* name;
        Bytes size_rect;
        std::uint16_t width;
        std::uint16_t height;
        bool resized;
    };
    // In the extended form, the byte 1 or 2 gives the number of 16-byte screen records that
    // follow, and the refused case puts a non-zero status (3) in the y field. The same-size case
    // repeats 4 x 4 and must not be reported as a resize.
    const Case kCases[] = {
        {"desktop size", rect_header(0, 0, 6, 3, -223), 6, 3, true},
        {"extended, two screens", concat({rect_header(0, 0, 6, 3, -308), Bytes{2, 0, 0, 0}, Bytes(32, 7)}), 6,
         3, true},
        // A non-zero status answers a layout request and changes nothing.
        {"extended, refused", concat({rect_header(1, 3, 6, 3, -308), Bytes{1, 0, 0, 0}, Bytes(16, 7)}), 4, 4,
         false},
        // The same size again (servers repeat the layout) keeps the picture.
        {"same size", rect_header(0, 0, 4, 4, -223), 4, 4, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto fb = RfbFramebuffer::create(4, 4);
        // The whole 4 x 4 is painted blue first, so any pixel later read as kNone can only come
        // from a real resize.
        ASSERT_TRUE(apply_bytes(fb, concat({update_header(1), raw_rect(0, 0, 4, 4, 0, 0, 255)})).has_value());
        const RfbFramebuffer before = fb.snapshot();
        std::size_t left = 0;
        // The size rectangle comes first and a 2 x 1 red raw rectangle at (0, 2) follows it in the
        // same update. That red must land in the new size, and left must reach 0.
        const auto stats =
            apply_bytes(fb, concat({update_header(2), c.size_rect, raw_rect(0, 2, 2, 1, 255, 0, 0)}), &left);
        ASSERT_TRUE(stats.has_value()) << stats.error().message;
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(stats->resized, c.resized);
        EXPECT_EQ(fb.width(), c.width);
        EXPECT_EQ(fb.height(), c.height);
        EXPECT_EQ(fb.pixels().size(), std::size_t{c.width} * c.height * 4);
        // The framebuffer has taken two updates, the blue one and this one, so generation 2 holds
        // whether or not it was resized.
        EXPECT_EQ(fb.generation(), 2u);
        // Rectangles after the new size paint into it; the rest of a new desktop is unknown.
        EXPECT_EQ(fb.read_pixel(1, 2), kRed);
        // Column 3 of row 0 is not painted by this update: after a resize it is unknown (kNone),
        // otherwise it keeps the earlier blue.
        EXPECT_EQ(fb.read_pixel(3, 0), c.resized ? kNone : kBlue);
        EXPECT_EQ(before.width(), 4);
        EXPECT_EQ(before.read_pixel(1, 2), kBlue) << "a snapshot taken before never changes";
    }
}

TEST(FramebufferUpdate, CursorShapeAndDesktopName) {
    // A 9 by 2 shape (two mask bytes per row) with its hot spot at (8, 1): column 0 and column 8
    // of the first row are shown, the second row only at column 1.
    Bytes pixels;
    // 18 pixels fill 9 x 2, and red is set to the pixel's index so a pixel's position can be read
    // back from its colour.
    for (int i = 0; i < 18; ++i) {
        const Bytes p = wire(static_cast<std::uint8_t>(i), 0x20, 0x30);
        pixels.insert(pixels.end(), p.begin(), p.end());
    }
    // A row of a 9-wide mask needs two bytes. Row 0 is 0x80, 0x80, setting column 0 and column 8;
    // row 1 is 0x40, 0x00, setting only column 1.
    const Bytes mask{0x80, 0x80, 0x40, 0x00};
    // The name holds an escape byte, a tab, the two-byte UTF-8 form of the C1 next-line character,
    // a space and an invalid 0xff byte.
    const std::string name = "desk\x1b[2J\ttop\xc2\x85 \xff!";
    const Bytes name_bytes(name.begin(), name.end());
    auto fb = RfbFramebuffer::create(4, 4);
    std::size_t left = 0;
    const auto stats = apply_bytes(
        fb,
        concat({update_header(2), rect_header(8, 1, 9, 2, -239), pixels, mask, rect_header(0, 0, 0, 0, -307),
                be32(static_cast<std::uint32_t>(name_bytes.size())), name_bytes}),
        &left);
    ASSERT_TRUE(stats.has_value()) << stats.error().message;
    EXPECT_EQ(left, 0u);
    ASSERT_TRUE(stats->cursor.has_value());
    const RfbCursor& cursor = *stats->cursor;
    EXPECT_EQ(cursor.width, 9);
    EXPECT_EQ(cursor.height, 2);
    EXPECT_EQ(cursor.hot_x, 8);
    EXPECT_EQ(cursor.hot_y, 1);
    ASSERT_EQ(cursor.rgba.size(), 9u * 2 * 4);
    const auto alpha = [&](int x, int y) { return cursor.rgba[static_cast<std::size_t>(y * 9 + x) * 4 + 3]; };
    const std::set<std::pair<int, int>> shown{{0, 0}, {8, 0}, {1, 1}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(alpha(x, y), shown.contains({x, y}) ? 255 : 0) << x << "," << y;
        }
    }
    // Pixel (1, 1) has index 9 + 1 = 10, and its red channel was set to that index.
    EXPECT_EQ(cursor.rgba[(9 + 1) * 4], 10) << "red of pixel (1, 1)";
    // Control characters (escape, tab, the C1 next-line) are gone, invalid bytes replaced.
    ASSERT_TRUE(stats->desktop_name.has_value());
    // Trace: escape, tab and next-line are dropped, the space stays, and 0xff becomes U+FFFD
    // (bytes ef bf bd), leaving "desk[2Jtop \xef\xbf\xbd!".
    EXPECT_EQ(*stats->desktop_name, "desk[2Jtop \xef\xbf\xbd!");
    // Neither pseudo-rectangle paints a pixel, yet the update still advances the generation.
    EXPECT_EQ(fb.generation(), 1u);

    // An empty shape hides the pointer; a hot spot outside the shape is kept inside it.
    const auto empty = apply_bytes(fb, concat({update_header(1), rect_header(3, 3, 0, 0, -239)}));
    ASSERT_TRUE(empty.has_value());
    ASSERT_TRUE(empty->cursor.has_value());
    EXPECT_TRUE(empty->cursor->rgba.empty());
    // The hot spot (40, 7) lies outside a 1 x 1 shape, where the only point inside is (0, 0). Mask
    // byte 0x80 makes the one pixel visible.
    const auto outside = apply_bytes(
        fb, concat({update_header(1), rect_header(40, 7, 1, 1, -239), wire(1, 2, 3), Bytes{0x80}}));
    ASSERT_TRUE(outside.has_value());
    EXPECT_EQ(outside->cursor->hot_x, 0);
    EXPECT_EQ(outside->cursor->hot_y, 0);
}

TEST(FramebufferUpdate, AreaLimitsAcceptTheirBoundary) {
    // The same limits as above at exactly 16,777,216 pixels: accepted, and clipped to the
    // framebuffer without doing the work outside it.
    struct Case {
        const char* name;
        Bytes bytes;
        Pixel corner;
    };
    // Copy keeps kNone because it copies the all-transparent framebuffer onto itself. Corner (7,
    // 7) lies inside the 8 x 8 framebuffer, so each case shows that the painted part of the huge
    // rectangle landed.
    const Case kCases[] = {
        {"copy 4096 x 4096", concat({update_header(1), rect_header(0, 0, 4096, 4096, 1), be32(0)}), kNone},
        {"rre background 4096 x 4096",
         concat({update_header(1), rect_header(0, 0, 4096, 4096, 2), be32(0), wire(0, 0, 255)}), kBlue},
        {"rre subrectangle 4096 x 4096",
         concat({update_header(1), rect_header(0, 0, 1, 1, 2), be32(1), wire(0, 0, 255), wire(255, 0, 0),
                 be16(0), be16(0), be16(4096), be16(4096)}),
         kRed},
        {"hextile 4096 x 4096",
         [] {
             // Hextile subencoding byte 2 sets the background, here blue. A 4096-wide rectangle is
             // 256 x 256 tiles of 16 pixels.
             Bytes tiles = concat({update_header(1), rect_header(0, 0, 4096, 4096, 5), {2}, wire(0, 0, 255)});
             // The other 65,535 tiles are each a single zero subencoding byte, which repeats the
             // background with no further data.
             tiles.resize(tiles.size() + 256 * 256 - 1, 0); // every other tile keeps the background
             return tiles;
         }(),
         kBlue},
        {"zrle 4096 x 4096",
         [] {
             // 64-pixel ZRLE tiles give 64 x 64 = 4096 tiles. Each is subencoding 1 (solid) and a
             // three-byte compact pixel, and 0, 0, 255 comes out red, which shows it keeps the
             // client format's blue-first byte order.
             Bytes tiles;
             for (int i = 0; i < 64 * 64; ++i) {
                 tiles = concat({tiles, {1, 0, 0, 255}}); // solid red
             }
             const Bytes z = rfb_test::deflated(tiles);
             return concat({update_header(1), rect_header(0, 0, 4096, 4096, 16),
                            be32(static_cast<std::uint32_t>(z.size())), z});
         }(),
         kRed},
        {"tight fill 4096 x 4096",
         concat({update_header(1), rect_header(0, 0, 4096, 4096, 7), {0x80, 0, 0, 255}}), kBlue},
    };
    // In the Tight fill case (control 0x80) the same three bytes 0, 0, 255 come out blue, so
    // Tight's three-byte pixel runs red, green, blue.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto fb = RfbFramebuffer::create(8, 8);
        const auto result = apply_bytes(fb, c.bytes);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(fb.read_pixel(7, 7), c.corner);
        EXPECT_EQ(fb.generation(), 1u);
    }
}

// 4096 rectangles is the largest count accepted; 4097 is refused in LimitsFailBeforeWorkIsDone.
TEST(FramebufferUpdate, AcceptsFourThousandNinetySixRectangles) {
    auto fb = RfbFramebuffer::create(4, 4);
    Bytes many = update_header(4096);
    const Bytes one = raw_rect(1, 1, 1, 1, 255, 0, 0);
    for (int i = 0; i < 4096; ++i) {
        many.insert(many.end(), one.begin(), one.end());
    }
    ASSERT_TRUE(apply_bytes(fb, many).has_value());
    EXPECT_EQ(fb.read_pixel(1, 1), kRed);
}

TEST(FramebufferUpdate, AcceptsExactlySixtyFourMebibytesOfRaw) {
    // 4096 x 4096 pixels of 4 bytes is 67,108,864 bytes, exactly 64 MiB of raw data.
    auto big = RfbFramebuffer::create(4096, 4096);
    Bytes raw = concat({update_header(1), rect_header(0, 0, 4096, 4096, 0)});
    raw.resize(raw.size() + 4096u * 4096u * 4u, 0x7f);
    auto raw_result = apply_bytes(big, raw);
    ASSERT_TRUE(raw_result.has_value()) << raw_result.error().message;
    // Every byte is 0x7f, but alpha still reads 255 because the fourth wire byte is ignored.
    EXPECT_EQ(big.read_pixel(4095, 4095), (Pixel{0x7f, 0x7f, 0x7f, 255}));
}

TEST(FramebufferUpdate, AcceptsAMillionRreSubrectangles) {
    // One blue background, then one million subrectangles, the most accepted; 1,000,001 is refused
    // in LimitsFailBeforeWorkIsDone.
    Bytes rre = concat({update_header(1), rect_header(0, 0, 16, 16, 2), be32(1'000'000), wire(0, 0, 255)});
    const std::size_t start = rre.size();
    // Each record is 12 bytes: a 4-byte wire pixel, then x, y, width and height as big-endian
    // 16-bit values.
    rre.resize(start + 1'000'000u * 12u);
    for (std::size_t i = 0; i < 1'000'000; ++i) {
        // Red, at (i % 16, 3), one pixel.
        const std::uint8_t record[12] = {0, 0, 255, 0, 0, static_cast<std::uint8_t>(i % 16),
                                         0, 3, 0,   1, 0, 1};
        // The pixel bytes 0, 0, 255, 0 are wire red. x is i % 16 in the low byte, y is 3, and the
        // size is 1 x 1, so all of row 3 ends red while row 4 keeps the blue background.
        std::memcpy(rre.data() + start + i * 12, record, 12);
    }
    auto small = RfbFramebuffer::create(16, 16);
    ASSERT_TRUE(apply_bytes(small, rre).has_value());
    EXPECT_EQ(small.read_pixel(5, 3), kRed);
    EXPECT_EQ(small.read_pixel(5, 4), kBlue);
}

TEST(FramebufferUpdate, RreSubrectangleTotalFailsBeforePainting) {
    auto fb = RfbFramebuffer::create(8, 8);
    // 10 million pixels each (3163 x 3162): the second one crosses the running total.
    const Bytes sub = concat({wire(255, 0, 0), be16(0), be16(0), be16(3163), be16(3162)});
    const Bytes bytes =
        concat({update_header(1), rect_header(0, 0, 8, 8, 2), be32(3), wire(0, 0, 255), sub, sub, sub});
    const auto result = apply_bytes(fb, bytes);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "RRE subrectangles exceed the pixel work limit");
    // The blue background is missing too, so all subrectangles were checked against the total
    // before any pixel of the rectangle was written.
    EXPECT_EQ(fb.read_pixel(0, 0), kNone) << "nothing of the rectangle may be painted";
}

TEST(FramebufferUpdate, TruncatedMessagesEndTheStream) {
    // 63 bytes in all: 3 of header, 28 for the raw 2 x 2, then the RRE rectangle's 12-byte header,
    // its 4-byte count, a background, one subrectangle pixel and 8 bytes of geometry.
    const Bytes full = concat({update_header(2), raw_rect(0, 0, 2, 2, 1, 2, 3), rect_header(0, 0, 4, 4, 2),
                               be32(1), wire(0, 0, 0), wire(9, 9, 9), be16(0), be16(0), be16(1), be16(1)});
    // Every prefix is tried, from the empty one on. Cuts after the raw rectangle is complete show
    // that a partly decoded update still leaves the generation at 0.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto fb = RfbFramebuffer::create(4, 4);
        const auto result =
            apply_bytes(fb, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, RfbError::Kind::EndOfStream);
        EXPECT_EQ(fb.generation(), 0u);
    }
    auto fb = RfbFramebuffer::create(4, 4);
    EXPECT_TRUE(apply_bytes(fb, full).has_value());
}

TEST(FramebufferUpdate, GenerationExhaustedFailsBeforeReading) {
    auto fb = RfbFramebuffer::create(2, 2);
    fb.set_generation(kMaxGeneration);
    // The input is empty, so any read would end the stream. The exhaustion message therefore shows
    // the generation is checked before anything is read.
    const auto result = apply_bytes(fb, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "RFB framebuffer generation exhausted");
}

TEST(FramebufferUpdate, InvalidPixelFormat) {
    // The update itself is valid (no rectangles), so only the pixel format can cause the failure.
    for (const std::uint8_t bits : {std::uint8_t{0}, std::uint8_t{33}, std::uint8_t{64}}) {
        SCOPED_TRACE(int{bits});
        RfbPixelFormat format = kClientPixelFormat;
        format.bits_per_pixel = bits;
        auto fb = RfbFramebuffer::create(2, 2);
        const Bytes bytes = update_header(0);
        RfbMemoryReader reader(bytes);
        RfbDecoderState state;
        const auto result = apply_framebuffer_update(reader, fb, format, state);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "invalid RFB pixel format");
    }
}

TEST(FramebufferUpdate, RectanglesAreClippedPixelByPixel) {
    auto fb = RfbFramebuffer::create(4, 3);
    // Raw past the right and bottom edge, RRE at the saturating corner, and an RRE subrectangle
    // that reaches beyond its own rectangle.
    const Bytes bytes =
        concat({update_header(3), raw_rect(2, 1, 5, 5, 255, 0, 0), rect_header(65535, 65535, 10, 10, 2),
                be32(1), wire(0, 255, 0), wire(0, 255, 0), be16(65535), be16(65535), be16(5), be16(5),
                rect_header(0, 0, 1, 1, 2), be32(1), wire(0, 0, 255), wire(0, 0, 255), be16(0), be16(2),
                be16(2), be16(9)});
    ASSERT_TRUE(apply_bytes(fb, bytes).has_value());
    const std::array<std::array<Pixel, 4>, 3> expected{{
        {kBlue, kNone, kNone, kNone},
        {kNone, kNone, kRed, kRed},
        {kBlue, kBlue, kRed, kRed},
    }};
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(fb.read_pixel(x, y), expected[y][x]);
        }
    }
}

TEST(FramebufferUpdate, CopyRectWhollyRightOfTheFramebufferTouchesNothing) {
    // A 2 x 768 copy whose destination column lies far right of a 9 x 9 framebuffer, from a
    // source that reaches below it: no destination column is visible, so nothing may be read or
    // written, yet the rectangle is consumed and the update applies.
    auto fb = RfbFramebuffer::create(9, 9);
    // make_exclusive comes before writing through exclusive_data, so the snapshot taken next holds
    // the pattern.
    fb.make_exclusive();
    for (std::size_t i = 0; i < 9 * 9 * 4; ++i) {
        fb.exclusive_data()[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    const RfbFramebuffer before = fb.snapshot();
    // left starts at 1 so that reading 0 afterwards proves the decoder set it.
    std::size_t left = 1;
    // Destination x 0x8000 lies far to the right of the 9-pixel width. The copy rectangle's body
    // is only the two 16-bit source coordinates, here (1, 1).
    const Bytes bytes = concat({update_header(1), rect_header(0x8000, 0, 2, 768, 1), be16(1), be16(1)});
    const auto result = apply_bytes(fb, bytes, &left);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(fb.generation(), 1u);
    EXPECT_TRUE(std::equal(fb.pixels().begin(), fb.pixels().end(), before.pixels().begin()));
}

/// The copy as the protocol defines it: read the whole source first, then write.
void reference_copy(RfbFramebuffer& fb, std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                    std::uint16_t sx, std::uint16_t sy) {
    // Every source pixel is read before any is written, so overlapping areas copy the old picture.
    // saturating_add keeps coordinates near 65535 from wrapping to 0; reads outside give kNone and
    // writes outside are dropped.
    std::vector<Pixel> kept;
    for (std::uint32_t row = 0; row < h; ++row) {
        for (std::uint32_t col = 0; col < w; ++col) {
            kept.push_back(fb.read_pixel(saturating_add(sx, col), saturating_add(sy, row)));
        }
    }
    std::size_t i = 0;
    for (std::uint32_t row = 0; row < h; ++row) {
        for (std::uint32_t col = 0; col < w; ++col) {
            fb.write_pixel(saturating_add(x, col), saturating_add(y, row), kept[i++]);
        }
    }
}

TEST(FramebufferUpdate, CopyRectMatchesACopyFromTheScreenAsItWas) {
    // The fixed seed makes the random picture the same on every run.
    std::mt19937 random(7);
    auto fb = RfbFramebuffer::create(24, 17);
    fb.make_exclusive();
    for (std::size_t i = 0; i < 24 * 17 * 4; ++i) {
        // Alpha is 255 everywhere, so transparent black copied in from outside the framebuffer is
        // visible as a change.
        fb.exclusive_data()[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : random());
    }
    struct Case {
        std::uint16_t x, y, w, h, sx, sy;
    };
    constexpr Case kCases[] = {
        {1, 0, 10, 5, 0, 0},    // one pixel to the right, overlapping
        {0, 1, 10, 5, 0, 0},    // one row down, overlapping
        {0, 0, 10, 5, 3, 2},    // up and left, overlapping
        {20, 14, 10, 10, 0, 0}, // destination past the edges
        {0, 0, 8, 8, 20, 13},   // source partly outside: transparent black
        {2, 2, 5, 5, 65533, 1}, // source coordinates saturate
        {5, 5, 0, 7, 0, 0},     // empty
        {0, 1, 24, 10, 0, 0},   // whole rows scroll down: each destination row is also a source
        {0, 0, 24, 12, 0, 3},   // whole rows scroll up
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.x << "," << c.y << " " << c.w << "x" << c.h << " from " << c.sx << "," << c.sy);
        // Each case starts from fb as the case before left it; the expected picture is the
        // reference copy applied to a snapshot of that state.
        RfbFramebuffer expected = fb.snapshot();
        reference_copy(expected, c.x, c.y, c.w, c.h, c.sx, c.sy);
        const RfbFramebuffer before = fb.snapshot();
        ASSERT_TRUE(apply_bytes(fb, concat({update_header(1), rect_header(c.x, c.y, c.w, c.h, 1), be16(c.sx),
                                            be16(c.sy)}))
                        .has_value());
        EXPECT_TRUE(std::equal(fb.pixels().begin(), fb.pixels().end(), expected.pixels().begin()));
        // before still shares the old pixel buffer, so a correct update must write into a
        // different one.
        EXPECT_NE(before.pixels().data(), fb.pixels().data())
            << "a shared buffer must be copied before writing";
    }
}

TEST(FramebufferUpdate, RectanglesAtTheEdgesPaintOnlyInside) {
    // Every encoding at the last column or row (N - 1), just past it (N), and where the
    // destination coordinates would wrap to 0 if they were not saturated. Each result must equal
    // the same rectangle painted pixel by pixel through write_pixel.
    constexpr std::uint16_t kSize = 9;
    struct Place {
        std::uint16_t x, y, w, h;
    };
    // The sizes are 9 x 9. x 8 is the last column, 9 just past it, and 65535 or 65534 with width 2
    // or 3 would wrap back to column 0 or 1 without saturation.
    constexpr Place kPlaces[] = {
        {8, 0, 2, 2},     {9, 0, 2, 2}, {7, 0, 2, 2},         {7, 0, 3, 2}, {65535, 0, 2, 2},
        {65534, 0, 3, 2}, {0, 8, 2, 2}, {0, 9, 2, 2},         {0, 7, 2, 3}, {0, 65535, 2, 2},
        {0, 65534, 2, 3}, {9, 9, 1, 1}, {65535, 65535, 2, 2},
    };
    enum class Kind { Raw, CopyFromInside, CopyFromEdge, Rre };
    constexpr Kind kKinds[] = {Kind::Raw, Kind::CopyFromInside, Kind::CopyFromEdge, Kind::Rre};
    std::mt19937 random(3);
    auto pattern = RfbFramebuffer::create(kSize, kSize);
    pattern.make_exclusive();
    for (std::size_t i = 0; i < std::size_t{kSize} * kSize * 4; ++i) {
        pattern.exclusive_data()[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : random());
    }
    // The reference painter writes each pixel through write_pixel with saturating coordinates,
    // which drops anything outside.
    const auto paint = [](RfbFramebuffer& fb, std::uint16_t x, std::uint16_t y, std::uint32_t w,
                          std::uint32_t h, Pixel value) {
        for (std::uint32_t row = 0; row < h; ++row) {
            for (std::uint32_t col = 0; col < w; ++col) {
                fb.write_pixel(saturating_add(x, col), saturating_add(y, row), value);
            }
        }
    };
    for (const Kind kind : kKinds) {
        for (const Place& p : kPlaces) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " at " << p.x << ","
                                            << p.y << " " << p.w << "x" << p.h);
            RfbFramebuffer fb = pattern.snapshot();
            RfbFramebuffer expected = pattern.snapshot();
            Bytes rect;
            switch (kind) {
            case Kind::Raw:
                rect = raw_rect(p.x, p.y, p.w, p.h, 255, 0, 0);
                paint(expected, p.x, p.y, p.w, p.h, kRed);
                break;
            case Kind::CopyFromInside:
                rect = concat({rect_header(p.x, p.y, p.w, p.h, 1), be16(0), be16(0)});
                reference_copy(expected, p.x, p.y, p.w, p.h, 0, 0);
                break;
            case Kind::CopyFromEdge:
                // The source starts at the bottom-right pixel (8, 8), so nearly all of it lies
                // outside and must read as transparent black.
                rect = concat({rect_header(p.x, p.y, p.w, p.h, 1), be16(kSize - 1), be16(kSize - 1)});
                reference_copy(expected, p.x, p.y, p.w, p.h, kSize - 1, kSize - 1);
                break;
            case Kind::Rre:
                // A subrectangle offset by one column, so its origin saturates too.
                rect = concat({rect_header(p.x, p.y, p.w, p.h, 2), be32(1), wire(0, 0, 255), wire(255, 0, 0),
                               be16(1), be16(0), be16(p.w), be16(p.h)});
                paint(expected, p.x, p.y, p.w, p.h, kBlue);
                // For p.x 65535, saturating_add(65535, 1) stays at 65535, so the offset
                // subrectangle stays off screen instead of wrapping to column 0.
                paint(expected, saturating_add(p.x, 1), p.y, p.w, p.h, kRed);
                break;
            }
            // left starts at 1 so that 0 afterwards proves the whole rectangle was consumed.
            std::size_t left = 1;
            const auto result = apply_bytes(fb, concat({update_header(1), rect}), &left);
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(left, 0u);
            EXPECT_TRUE(std::equal(fb.pixels().begin(), fb.pixels().end(), expected.pixels().begin()));
        }
    }
}

TEST(FramebufferUpdate, RowsAnUpdateDoesNotCoverKeepThePublishedPicture) {
    // The fresh buffer of an update copies only rows that are not overwritten whole; every other
    // pixel must still come out equal to the picture the snapshot holds.
    auto fb = RfbFramebuffer::create(8, 5);
    fb.make_exclusive();
    for (std::size_t i = 0; i < 8 * 5 * 4; ++i) {
        fb.exclusive_data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    const RfbFramebuffer published = fb.snapshot();
    // Row 1 is overwritten across its full width. Row 2 is painted only at columns 3 to 4, and row
    // 4 only at columns 6 to 7 by an RRE background with no subrectangles, so rows 0, 2, 3 and 4
    // must keep their published pixels.
    const Bytes bytes =
        concat({update_header(3), raw_rect(0, 1, 8, 1, 255, 0, 0), raw_rect(3, 2, 2, 1, 255, 0, 0),
                rect_header(6, 4, 2, 1, 2), be32(0), wire(0, 0, 255)});
    ASSERT_TRUE(apply_bytes(fb, bytes).has_value());
    for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const bool red = y == 1 || (y == 2 && (x == 3 || x == 4));
            const bool blue = y == 4 && x >= 6;
            EXPECT_EQ(fb.read_pixel(x, y), red ? kRed : blue ? kBlue : published.read_pixel(x, y));
        }
    }
    // Pixel (0, 1) starts at byte (1 x 8 + 0) x 4 = 32, and i x 7 + 1 gives 225, 232, 239, 246.
    // The snapshot keeps row 1 even though the update painted it red.
    EXPECT_EQ(published.read_pixel(0, 1), (Pixel{225, 232, 239, 246})) << "the snapshot must not change";
}

TEST(FramebufferUpdate, SteadySmallUpdatesReuseReleasedBuffers) {
    // The slot holds the newest snapshot and the view the one before, as in the application;
    // a reader also keeps a few snapshots for a long time. Buffers nobody reads any more are
    // written again, those still read never are, and every picture stays right.
    constexpr std::uint16_t kW = 320;
    constexpr std::uint16_t kH = 240;
    constexpr int kUpdates = 60;
    auto fb = RfbFramebuffer::create(kW, kH);
    std::vector<std::uint8_t> model(std::size_t{kW} * kH * 4, 0);
    RfbFramebuffer in_slot = fb.snapshot();
    RfbFramebuffer in_view = fb.snapshot();
    struct Kept {
        RfbFramebuffer snapshot;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Kept> kept;
    std::set<const void*> buffers;
    for (int i = 0; i < kUpdates; ++i) {
        // With 37 and 240 coprime, the 60 updates each paint a different row, and the model tracks
        // the expected picture.
        const auto row = static_cast<std::uint16_t>((i * 37) % kH);
        const auto shade = static_cast<std::uint8_t>(i + 1);
        ASSERT_TRUE(
            apply_bytes(fb, concat({update_header(1), raw_rect(0, row, kW, 1, shade, 0, 0)})).has_value());
        for (std::size_t x = 0; x < kW; ++x) {
            const std::size_t at = (std::size_t{row} * kW + x) * 4;
            model[at] = shade;
            model[at + 1] = 0;
            model[at + 2] = 0;
            model[at + 3] = 255;
        }
        // The view takes the slot's previous snapshot and the slot takes the newest, so the buffer
        // the view drops becomes free for reuse.
        in_view = std::move(in_slot);
        in_slot = fb.snapshot();
        // Updates 5, 25 and 45 keep a snapshot and a byte copy of it until the end of the test.
        if (i % 20 == 5) {
            const auto pixels = in_slot.pixels();
            kept.push_back({in_slot, {pixels.begin(), pixels.end()}});
        }
        // Buffers are recorded only from update 10 on and not for kept snapshots, so the count
        // reflects steady reuse and not the start-up buffers.
        if (i >= 10 && i % 20 != 5) {
            buffers.insert(in_slot.pixels().data());
        }
        const auto now = fb.pixels();
        ASSERT_TRUE(std::equal(now.begin(), now.end(), model.begin())) << "update " << i;
    }
    for (const Kept& k : kept) {
        const auto pixels = k.snapshot.pixels();
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), k.bytes.begin())) << "a held snapshot changed";
    }
    // Three buffers suffice for slot, view and the one being written, plus one per kept snapshot.
    EXPECT_LE(buffers.size(), 3u + kept.size());
}

TEST(FramebufferUpdate, SnapshotsNeverChange) {
    auto fb = RfbFramebuffer::create(2, 2);
    const RfbFramebuffer first = fb.snapshot();
    ASSERT_TRUE(apply_bytes(fb, concat({update_header(1), raw_rect(0, 0, 2, 2, 255, 0, 0)})).has_value());
    // first was taken before the update, so it keeps the new framebuffer's transparent black and
    // generation 0.
    EXPECT_EQ(first.read_pixel(0, 0), kNone);
    EXPECT_EQ(first.generation(), 0u);
    EXPECT_EQ(fb.read_pixel(0, 0), kRed);
    // Reading and writing outside the framebuffer is harmless.
    fb.write_pixel(2, 0, kBlue);
    EXPECT_EQ(fb.read_pixel(2, 0), kNone);
}

TEST(ServerMessages, SkipsConsumeExactlyTheirLength) {
    // Skip functions start after the message-type byte. This colour map has a padding byte, first
    // colour 0 and 256 entries, so it needs 5 + 256 x 6 = 1541 bytes; the 3 bytes beyond that must
    // stay unread.
    Bytes colour_map = concat({{0}, be16(0), be16(256)});
    colour_map.resize(5 + 1536 + 3, 0xee);
    std::size_t left = 0;
    {
        RfbMemoryReader reader(colour_map);
        ASSERT_TRUE(skip_set_colour_map_entries(reader).has_value());
        EXPECT_EQ(reader.remaining(), 3u);
    }
    // Cut text: 3 padding bytes, a 4-byte length of 100,000, then that many bytes. The 2 bytes
    // after them must remain.
    Bytes cut_text = concat({{0, 0, 0}, be32(100'000)});
    cut_text.resize(7 + 100'000 + 2, 'c');
    RfbMemoryReader reader(cut_text);
    ASSERT_TRUE(skip_server_cut_text(reader).has_value());
    EXPECT_EQ(reader.remaining(), 2u);
    // A cut text longer than what arrives ends with the stream instead of a huge allocation.
    const Bytes huge = concat({{0, 0, 0}, be32(0xffffffff), Bytes(10, 'c')});
    RfbMemoryReader short_reader(huge);
    EXPECT_EQ(skip_server_cut_text(short_reader).error().kind, RfbError::Kind::EndOfStream);
    static_cast<void>(left);
}

TEST(PixelConversion, ClientFormatAndOthers) {
    struct Case {
        const char* name;
        RfbPixelFormat format;
        Bytes wire;
        Pixel rgba;
    };
    // Format fields, as the cases use them: bits per pixel, depth, big-endian, true colour, red,
    // green and blue maximum, then red, green and blue shift. For 565 little-endian, 0x1f 0xf8 is
    // 0xf81f, so red (0xf81f >> 11) is 31, green is 0 and blue is 31, giving magenta.
    const Case kCases[] = {
        {"client format", kClientPixelFormat, {0x10, 0x20, 0x30, 0x00}, {0x30, 0x20, 0x10, 0xff}},
        {"565 little-endian",
         {16, 16, false, true, 31, 63, 31, 11, 5, 0},
         {0x1f, 0xf8},
         {0xff, 0, 0xff, 0xff}},
        {"565 big-endian", {16, 16, true, true, 31, 63, 31, 11, 5, 0}, {0x07, 0xe0}, {0, 0xff, 0, 0xff}},
        {"565 rounding half up",
         {16, 16, true, true, 31, 63, 31, 11, 5, 0},
         {0x80, 0x00},
         {0x84, 0, 0, 0xff}},
        {"233 in one byte", {8, 8, false, true, 7, 7, 3, 0, 3, 6}, {0xc7}, {0xff, 0, 0xff, 0xff}},
        {"24 bits big-endian", {24, 24, true, true, 255, 255, 255, 16, 8, 0}, {1, 2, 3}, {1, 2, 3, 0xff}},
        {"zero max gives zero", {32, 24, false, true, 0, 255, 255, 16, 8, 0}, {4, 5, 6, 7}, {0, 5, 4, 0xff}},
        {"shift taken modulo 32",
         {32, 24, false, true, 255, 255, 255, 48, 40, 32},
         {4, 5, 6, 7},
         {6, 5, 4, 0xff}},
    };
    // More traces: 0x8000 big-endian has red 16 of 31, and 16 x 255 / 31 = 131.6 rounds to 132
    // (0x84). In 0xc7 with shifts 0, 3, 6, red is 7, green 0 and blue 3, magenta again. Shifts 48,
    // 40, 32 act as 16, 8, 0, so 0x07060504 gives red 6, green 5, blue 4.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert_pixel(c.format, c.wire.data()), c.rgba);
    }
}

TEST(PixelConversion, FastPathGivesTheGeneralResult) {
    ASSERT_TRUE(has_fast_conversion(kClientPixelFormat));
    std::mt19937 random(11);
    // Random bytes, the fourth byte of each pixel included, run through both paths over the same
    // 4099 pixels must give identical output.
    Bytes wire(4 * 4099);
    for (auto& b : wire) {
        b = static_cast<std::uint8_t>(random());
    }
    Bytes fast(wire.size());
    Bytes general(wire.size());
    convert_pixels(kClientPixelFormat, wire.data(), wire.size() / 4, fast.data());
    convert_pixels_general(kClientPixelFormat, wire.data(), wire.size() / 4, general.data());
    EXPECT_EQ(fast, general);
    RfbPixelFormat big_endian = kClientPixelFormat;
    big_endian.big_endian = true;
    // A big-endian format has no fast path, so it can only use the general conversion.
    EXPECT_FALSE(has_fast_conversion(big_endian));
}

TEST(VncFrameSlot, TakesOnlyNewerSnapshots) {
    VncFrameSlot slot;
    // An empty slot gives nothing, even when nothing has been taken before.
    EXPECT_FALSE(slot.take_if_newer(std::nullopt).has_value());
    EXPECT_FALSE(slot.frame_size().has_value());
    auto fb = RfbFramebuffer::create(3, 2);
    slot.publish(fb.snapshot());
    // nullopt means nothing has been taken yet, so any published snapshot is newer.
    const auto first = slot.take_if_newer(std::nullopt);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->generation(), 0u);
    EXPECT_EQ(first->pixels().data(), fb.pixels().data()) << "publishing must not copy pixels";
    // Passing generation 0, the one already taken, refuses the same snapshot. After
    // advance_generation, 1 is newer and is taken.
    EXPECT_FALSE(slot.take_if_newer(0).has_value());
    fb.advance_generation();
    slot.publish(fb.snapshot());
    EXPECT_TRUE(slot.take_if_newer(0).has_value());
    EXPECT_EQ(slot.frame_size(), (std::pair<std::uint16_t, std::uint16_t>{3, 2}));
}

} // namespace

namespace {

TEST(VncNativePicture, FollowsOnlyTheRowsAnUpdateChangedInTheWindowsFormat) {
    auto fb = RfbFramebuffer::create(4, 6);
    VncNativePicture native;
    // Spans are half-open, {first, end}. A new VncNativePicture reports all six rows at its first
    // follow.
    EXPECT_EQ(native.follow(fb), (std::vector<RowSpan>{{0, 6}})) << "everything at first";
    ASSERT_TRUE(apply_bytes(fb, concat({update_header(2), raw_rect(1, 1, 2, 2, 0x10, 0x20, 0x30),
                                        raw_rect(0, 4, 1, 1, 255, 0, 0)}))
                    .has_value());
    // The 2 x 2 at row 1 changes rows 1 to 2, giving {1, 3}; the pixel at row 4 gives {4, 5}. Row
    // 3 is left out.
    EXPECT_EQ(native.follow(fb), (std::vector<RowSpan>{{1, 3}, {4, 5}}));
    const RfbFramebuffer picture = native.snapshot();
    EXPECT_EQ(picture.generation(), fb.generation());
    // Blue, green, red, alpha in memory: the window's premultiplied ARGB on this machine.
    EXPECT_EQ(picture.read_pixel(1, 1), (Pixel{0x30, 0x20, 0x10, 255}));
    EXPECT_EQ(picture.read_pixel(0, 4), (Pixel{0, 0, 255, 255}));
    // (3, 3) was never painted, so it stays transparent black in the window format as well.
    EXPECT_EQ(picture.read_pixel(3, 3), kNone);

    ASSERT_TRUE(apply_bytes(fb, update_header(0)).has_value());
    EXPECT_TRUE(native.follow(fb).empty()) << "an empty update changes no row";
    EXPECT_EQ(native.snapshot().read_pixel(1, 1), (Pixel{0x30, 0x20, 0x10, 255})) << "rows are kept";

    // -223 resizes to 5 x 2 with no raw rectangle, yet every row of the new size is reported.
    ASSERT_TRUE(apply_bytes(fb, concat({update_header(1), rect_header(0, 0, 5, 2, -223)})).has_value());
    EXPECT_EQ(native.follow(fb), (std::vector<RowSpan>{{0, 2}})) << "a new size is all new";
    EXPECT_EQ(native.snapshot().width(), 5);
}

TEST(VncFrameSlot, ChangedRowsAddUpUntilTheViewTakesThem) {
    VncFrameSlot slot;
    auto fb = RfbFramebuffer::create(8, 100);
    // The same snapshot stands in for both the framebuffer and its native picture; only the
    // generation and the changed rows differ between calls.
    const auto publish = [&](std::uint64_t generation, std::vector<RowSpan> changed) {
        fb.set_generation(generation);
        slot.publish(fb.snapshot(), fb.snapshot(), changed);
    };
    publish(0, {{0, 100}});
    auto first = slot.take_picture_if_newer(std::nullopt);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->changed, (std::vector<RowSpan>{{0, 100}})) << "the first picture is all new";

    publish(1, {{10, 11}});
    publish(2, {{50, 60}});
    publish(3, {{11, 13}, {55, 70}});
    auto later = slot.take_picture_if_newer(0);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->native.generation(), 3u);
    // The spans of generations 1 to 3 add up. {10, 11} and {11, 13} touch and join into {10, 13};
    // {50, 60} and {55, 70} overlap and join into {50, 70}.
    EXPECT_EQ(later->changed, (std::vector<RowSpan>{{10, 13}, {50, 70}})) << "merged over the frames skipped";
    EXPECT_FALSE(slot.take_picture_if_newer(3).has_value());

    // Many separate rows become one run from the first to the last.
    for (std::uint32_t i = 0; i < 80; ++i) {
        // 160 single-row spans spread from row 0 to row 99, with generations running up to 279.
        publish(4 + i, {{i, i + 1}});
        publish(200 + i, {{99 - i / 4, 100 - i / 4}});
    }
    auto many = slot.take_picture_if_newer(3);
    ASSERT_TRUE(many.has_value());
    // The merged list is held to at most 64 spans, yet it still starts at row 0 and ends at row
    // 100.
    EXPECT_LE(many->changed.size(), 64u);
    EXPECT_EQ(many->changed.front().first, 0u);
    EXPECT_EQ(many->changed.back().end, 100u);

    // A new size makes everything new.
    auto bigger = RfbFramebuffer::create(9, 100);
    bigger.set_generation(500);
    slot.publish(bigger.snapshot(), bigger.snapshot(), {{3, 4}});
    // 279 is the last generation published before this one. The width changed from 8 to 9, so all
    // 100 rows are reported even though the publish named only {3, 4}.
    auto resized = slot.take_picture_if_newer(279);
    ASSERT_TRUE(resized.has_value());
    EXPECT_EQ(resized->changed, (std::vector<RowSpan>{{0, 100}}));
}

} // namespace
