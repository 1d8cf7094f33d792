/*
 * Builds the pseudo-encoding list that the client offers, and reads the bodies of Cursor,
 * ExtendedDesktopSize and DesktopName rectangles. Each reader checks the server's size fields
 * against the limits before it allocates. Each one also consumes the whole body, so that the
 * stream stays aligned on the next rectangle.
 */
#include "rfb/RfbPseudoEncodings.h"

#include <algorithm>
#include <array>

#include "support/Utf8.h"

namespace remote::rfb {

std::vector<std::int32_t> pseudo_encodings(const RfbPictureLevels& levels) {
    std::vector<std::int32_t> out{kEncodingExtendedDesktopSize, kEncodingDesktopSize, kEncodingCursor,
                                  kEncodingDesktopName, kEncodingLastRect};
    if (levels.jpeg_quality) {
        // Levels above 9 are clamped: a JPEG quality of 12 is sent as -32 + 9 = -23, and
        // compression 2 is sent as -256 + 2 = -254.
        out.push_back(kEncodingJpegQuality0 + std::min(*levels.jpeg_quality, kMaxPictureLevel));
    }
    out.push_back(kEncodingCompressLevel0 + std::min(levels.compression, kMaxPictureLevel));
    return out;
}

bool is_update_pseudo_encoding(std::int32_t encoding) {
    return encoding == kEncodingDesktopSize || encoding == kEncodingLastRect || encoding == kEncodingCursor ||
           encoding == kEncodingDesktopName || encoding == kEncodingExtendedDesktopSize;
}

RfbResult<RfbCursor> read_cursor(RfbReader& reader, const RfbPixelFormat& format, std::uint16_t hot_x,
                                 std::uint16_t hot_y, std::uint16_t width, std::uint16_t height) {
    // The check comes before any allocation; with 4-byte pixels the body is then at most 256 × 256
    // × 4 + 32 × 256 = 270,336 bytes.
    if (width > kMaxCursorSide || height > kMaxCursorSide) {
        return protocol_fail("RFB cursor shape exceeds the 256 pixel limit");
    }
    RfbCursor cursor;
    // A zero side means an empty body, so nothing is read.
    if (width == 0 || height == 0) {
        return cursor; // no shape: the pointer is hidden
    }
    const std::size_t bytes_per_pixel = format.bytes_per_pixel();
    const std::size_t count = std::size_t{width} * height;
    const std::size_t mask_row = (std::size_t{width} + 7) / 8;
    // A 10 by 3 shape at 4 bytes per pixel is 120 pixel bytes followed by 2 mask bytes per row,
    // 126 bytes in all.
    std::vector<std::uint8_t> wire(count * bytes_per_pixel + mask_row * height);
    if (auto r = reader.read_exact(wire); !r) {
        return rfb_fail(r.error());
    }
    cursor.width = width;
    cursor.height = height;
    // A hot spot outside the shape would put the pointer's point off the picture drawn for it.
    cursor.hot_x = std::min<std::uint16_t>(hot_x, width - 1);
    cursor.hot_y = std::min<std::uint16_t>(hot_y, height - 1);
    cursor.rgba.resize(count * 4);
    convert_pixels(format, wire.data(), count, cursor.rgba.data());
    const std::uint8_t* mask = wire.data() + count * bytes_per_pixel;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // Mask bits run from the most significant bit first, so x = 9 tests bit 0x40 of the
            // row's second byte. The alpha written here replaces the 255 set by convert_pixels.
            const bool shown = (mask[y * mask_row + x / 8] & (0x80u >> (x % 8))) != 0;
            cursor.rgba[(y * width + x) * 4 + 3] = shown ? 255 : 0;
        }
    }
    return cursor;
}

RfbResult<std::optional<RfbDesktopSize>> read_extended_desktop_size(RfbReader& reader, std::uint16_t status,
                                                                    std::uint16_t width,
                                                                    std::uint16_t height) {
    std::array<std::uint8_t, 4> head{};
    if (auto r = reader.read_exact(head); !r) {
        return rfb_fail(r.error());
    }
    // The screen layout is not used: the client shows the whole desktop. At most 255 screens of
    // 16 bytes each follow.
    if (auto r = skip_bytes(reader, std::uint64_t{head[0]} * 16); !r) {
        return rfb_fail(r.error());
    }
    if (status != 0) {
        return std::optional<RfbDesktopSize>{};
    }
    return std::optional<RfbDesktopSize>{RfbDesktopSize{width, height}};
}

RfbResult<std::string> read_desktop_name(RfbReader& reader) {
    auto length = read_u32(reader);
    if (!length) {
        return rfb_fail(length.error());
    }
    // The check comes before the string is allocated, so a hostile length costs at most 16 KiB.
    if (*length > kMaxDesktopNameBytes) {
        return protocol_fail("RFB desktop name exceeds the 16 KiB limit");
    }
    std::string name(*length, '\0');
    if (auto r = reader.read_exact({reinterpret_cast<std::uint8_t*>(name.data()), name.size()}); !r) {
        return rfb_fail(r.error());
    }
    return clean_desktop_name(name);
}

std::string clean_desktop_name(std::string_view name) {
    // Invalid UTF-8 is replaced before control characters are removed.
    return support::without_controls(support::repair_utf8(name));
}

} // namespace remote::rfb
