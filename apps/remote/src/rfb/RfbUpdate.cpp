/*
 * Applies one framebuffer update message: a rectangle count, then rectangles, each with a 12-byte
 * header of x, y, width, height and a signed 32-bit encoding. Pseudo-encodings resize the
 * framebuffer or report a cursor or desktop name in the returned stats, and pixel encodings go to
 * their decoders. Every path in apply_framebuffer_update that calls begin_update ends with
 * finish_update, and the generation advances only after a whole update succeeds. The file also
 * skips colour map and cut text messages and holds fill_rect, which the decoders share.
 */
#include "rfb/RfbUpdate.h"

#include <array>
#include <cstring>
#include <fmt/format.h>

#include "rfb/RfbDecoders.h"

namespace remote::rfb {

namespace {

RfbRect parse_rect_header(const std::uint8_t* b) {
    return RfbRect{load_u16(b), load_u16(b + 2), load_u16(b + 4), load_u16(b + 6)};
}

RfbResult<void> decode_pixels(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                              const RfbRect& rect, std::int32_t encoding, RfbDecoderState& state,
                              RfbUpdateStats& stats) {
    switch (encoding) {
    case static_cast<std::int32_t>(RfbEncoding::Raw):
        ++stats.raw;
        return decode_raw(reader, fb, format, rect);
    case static_cast<std::int32_t>(RfbEncoding::CopyRect):
        ++stats.copy_rect;
        return decode_copy_rect(reader, fb, rect);
    case static_cast<std::int32_t>(RfbEncoding::Rre):
        ++stats.rre;
        return decode_rre(reader, fb, format, rect);
    case static_cast<std::int32_t>(RfbEncoding::Hextile):
        ++stats.hextile;
        return decode_hextile(reader, fb, format, rect, state);
    case static_cast<std::int32_t>(RfbEncoding::Zrle):
        ++stats.zrle;
        return decode_zrle(reader, fb, format, rect, state);
    case static_cast<std::int32_t>(RfbEncoding::Tight):
        ++stats.tight;
        return decode_tight(reader, fb, format, rect, state);
    default:
        return protocol_fail(fmt::format("unsupported RFB encoding {}", encoding));
    }
}

// Whether the rectangle loop goes on or a LastRect header ended it.
enum class RectangleEnd : std::uint8_t { More, LastRect };

RfbResult<void> resize_framebuffer(RfbFramebuffer& fb, std::uint16_t width, std::uint16_t height,
                                   RfbUpdateStats& stats) {
    const std::uint64_t area = std::uint64_t{width} * height;
    // Also rejects a zero width or height.
    if (area == 0 || area > RfbFramebuffer::kMaxPixels) {
        return protocol_fail("RFB framebuffer dimensions exceed the 16 megapixel limit");
    }
    if (width == fb.width() && height == fb.height()) {
        // Servers repeat the layout, for instance with every full update: keep the picture.
        return {};
    }
    // The open update is finished before the resize and a new one is begun after it, so the
    // caller's begin/finish pairing still holds.
    fb.finish_update();
    fb.resize(width, height);
    fb.begin_update();
    stats.resized = true;
    return {};
}

/// The rectangles that carry no pixels. LastRect is answered by the caller.
RfbResult<void> apply_pseudo_rectangle(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                                       const RfbRect& rect, std::int32_t encoding, RfbUpdateStats& stats) {
    switch (encoding) {
    case kEncodingDesktopSize:
        return resize_framebuffer(fb, rect.width, rect.height, stats);
    case kEncodingExtendedDesktopSize: {
        auto size = read_extended_desktop_size(reader, rect.y, rect.width, rect.height);
        if (!size) {
            return rfb_fail(size.error());
        }
        // An empty result means no resize is wanted, and the rectangle succeeds.
        return *size ? resize_framebuffer(fb, (*size)->width, (*size)->height, stats) : RfbResult<void>{};
    }
    case kEncodingCursor: {
        auto cursor = read_cursor(reader, format, rect.x, rect.y, rect.width, rect.height);
        if (!cursor) {
            return rfb_fail(cursor.error());
        }
        // A later cursor rectangle in the same update replaces this one.
        stats.cursor = std::move(*cursor);
        return {};
    }
    case kEncodingDesktopName: {
        auto name = read_desktop_name(reader);
        if (!name) {
            return rfb_fail(name.error());
        }
        stats.desktop_name = std::move(*name);
        return {};
    }
    default:
        return protocol_fail(fmt::format("unsupported RFB encoding {}", encoding));
    }
}

RfbResult<RectangleEnd> decode_rectangle(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                                         RfbDecoderState& state, RfbUpdateStats& stats) {
    std::array<std::uint8_t, 12> header{};
    if (auto r = reader.read_exact(header); !r) {
        return rfb_fail(r.error());
    }
    const RfbRect rect = parse_rect_header(header.data());
    const auto encoding = static_cast<std::int32_t>(load_u32(header.data() + 8));
    // LastRect carries no body, so its header is all that is read.
    if (encoding == kEncodingLastRect) {
        return RectangleEnd::LastRect;
    }
    if (is_update_pseudo_encoding(encoding)) {
        if (auto r = apply_pseudo_rectangle(reader, fb, format, rect, encoding, stats); !r) {
            return rfb_fail(r.error());
        }
        return RectangleEnd::More;
    }
    if (auto r = decode_pixels(reader, fb, format, rect, encoding, state, stats); !r) {
        return rfb_fail(r.error());
    }
    return RectangleEnd::More;
}

} // namespace

RfbResult<RfbUpdateStats> apply_framebuffer_update(RfbReader& reader, RfbFramebuffer& fb,
                                                   const RfbPixelFormat& format, RfbDecoderState& state) {
    // Refused before any bytes are read, so advance_generation below never runs at the maximum.
    if (fb.generation() == kMaxGeneration) {
        return protocol_fail("RFB framebuffer generation exhausted");
    }
    std::array<std::uint8_t, 3> head{};
    if (auto r = reader.read_exact(head); !r) {
        return rfb_fail(r.error());
    }
    RfbUpdateStats stats;
    // The count sits after one byte that this code reads and ignores.
    const std::uint16_t announced = load_u16(head.data() + 1);
    const bool until_last_rect = announced == kUntilLastRect;
    // The sentinel count is exempt here; its loop is capped at kMaxUpdateRectangles inside.
    if (announced > kMaxUpdateRectangles && !until_last_rect) {
        return protocol_fail("RFB update has too many rectangles");
    }
    const unsigned bytes_per_pixel = format.bytes_per_pixel();
    // Checked once here, so every decoder may rely on 1 to 4 bytes per pixel.
    if (bytes_per_pixel < 1 || bytes_per_pixel > 4) {
        return protocol_fail("invalid RFB pixel format");
    }
    fb.begin_update();
    for (std::uint32_t i = 0; until_last_rect || i < announced; ++i) {
        // Reached only by a sentinel update that sends too many rectangles before LastRect, since
        // a counted update was already checked above.
        if (i == kMaxUpdateRectangles) {
            fb.finish_update();
            return protocol_fail("RFB update has too many rectangles");
        }
        auto end = decode_rectangle(reader, fb, format, state, stats);
        if (!end) {
            // Finished before returning so the framebuffer is not left inside an update.
            fb.finish_update();
            return rfb_fail(end.error());
        }
        if (*end == RectangleEnd::LastRect) {
            break;
        }
        // LastRect is not counted; pseudo-rectangles are.
        ++stats.rectangles;
    }
    fb.finish_update();
    // Runs only after a successful update; failed updates return above without it.
    fb.advance_generation();
    return stats;
}

RfbResult<void> skip_set_colour_map_entries(RfbReader& reader) {
    std::array<std::uint8_t, 5> head{};
    if (auto r = reader.read_exact(head); !r) {
        return r;
    }
    // Bytes 3 and 4 hold the entry count; each entry is three 16-bit colour values, 6 bytes in
    // all.
    return skip_bytes(reader, std::uint64_t{load_u16(head.data() + 3)} * 6);
}

RfbResult<void> skip_server_cut_text(RfbReader& reader) {
    std::array<std::uint8_t, 7> head{};
    if (auto r = reader.read_exact(head); !r) {
        return r;
    }
    // The 32-bit length at bytes 3 to 6 is skipped, not buffered.
    return skip_bytes(reader, load_u32(head.data() + 3));
}

void fill_rect(RfbFramebuffer& fb, std::uint16_t x, std::uint16_t y, std::uint32_t width,
               std::uint32_t height, const std::array<std::uint8_t, 4>& value) {
    // Clipped to the framebuffer, so a rectangle wholly outside it touches nothing.
    const std::uint32_t columns = visible_span(x, width, fb.width());
    const std::uint32_t rows = visible_span(y, height, fb.height());
    if (columns == 0 || rows == 0) {
        return;
    }
    // The last flag is true only when the fill spans the framebuffer's full width from column 0.
    fb.prepare_rows(y, rows, x == 0 && columns == fb.width());
    std::uint32_t word = 0;
    // The RGBA bytes become one word, copied into each pixel as a single 4-byte memcpy without
    // assuming alignment.
    std::memcpy(&word, value.data(), 4);
    std::uint8_t* data = fb.exclusive_data();
    for (std::uint32_t row = 0; row < rows; ++row) {
        std::uint8_t* out = data + ((std::size_t{y} + row) * fb.width() + x) * 4;
        for (std::uint32_t column = 0; column < columns; ++column) {
            std::memcpy(out + std::size_t{column} * 4, &word, 4);
        }
    }
}

} // namespace remote::rfb
