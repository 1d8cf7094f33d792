#pragma once

// Pseudo-encodings: rectangle types that carry no pixels but tell the client something about
// the session (the desktop's new size, the pointer's shape, the desktop's name, the end of an
// update), and the level settings the client offers to steer the server's compression. Runs on
// the session worker thread; every length is checked against the limits below before memory
// or work is committed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rfb/RfbIo.h"
#include "rfb/RfbPixelFormat.h"

namespace remote::rfb {

inline constexpr std::int32_t kEncodingDesktopSize = -223;
inline constexpr std::int32_t kEncodingLastRect = -224;
inline constexpr std::int32_t kEncodingCursor = -239;
inline constexpr std::int32_t kEncodingDesktopName = -307;
inline constexpr std::int32_t kEncodingExtendedDesktopSize = -308;
/// JPEG quality level q (0 to 9) is offered as kEncodingJpegQuality0 + q.
inline constexpr std::int32_t kEncodingJpegQuality0 = -32;
/// Compression level c (0 to 9) is offered as kEncodingCompressLevel0 + c.
inline constexpr std::int32_t kEncodingCompressLevel0 = -256;
inline constexpr std::uint8_t kMaxPictureLevel = 9;

/// The largest pointer shape accepted, each way. Pointers are at most a few dozen pixels; a
/// larger shape is refused rather than held (256 by 256 is 256 KiB of pixels).
inline constexpr std::uint16_t kMaxCursorSide = 256;
/// The longest desktop name a DesktopName rectangle may carry (as ServerInit's limit).
inline constexpr std::uint32_t kMaxDesktopNameBytes = 16'384;

/// How the server should trade picture quality for bandwidth. Without a JPEG quality the
/// client asks for lossless pictures only.
struct RfbPictureLevels {
    std::optional<std::uint8_t> jpeg_quality = 8; ///< 0 to 9; absent: no lossy compression
    std::uint8_t compression = 2;                 ///< 0 (fastest) to 9 (smallest)

    friend bool operator==(const RfbPictureLevels&, const RfbPictureLevels&) = default;
};

/// The pointer shape the server sent: RGBA8 with straight alpha, 255 where the shape's mask is
/// set and 0 elsewhere, rows top to bottom. An empty shape (0 by 0) hides the pointer.
struct RfbCursor {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t hot_x = 0; ///< the point of the shape that sits at the pointer position
    std::uint16_t hot_y = 0;
    std::vector<std::uint8_t> rgba;

    friend bool operator==(const RfbCursor&, const RfbCursor&) = default;
};

/// What ExtendedDesktopSize and DesktopSize report.
struct RfbDesktopSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

/// The pseudo-encodings the client offers after its real encodings: the desktop's size, its
/// name, the pointer shape and the end-of-update marker, then the levels (the JPEG quality only
/// when `levels` has one). Levels above 9 are sent as 9.
std::vector<std::int32_t> pseudo_encodings(const RfbPictureLevels& levels);

/// True for an encoding type this client handles as a pseudo-encoding in updates.
bool is_update_pseudo_encoding(std::int32_t encoding);

/// Reads a Cursor rectangle's body: width × height pixels of `format`, then a bitmask of
/// (width + 7) / 8 bytes per row. The hot spot is (x, y) of the rectangle header, kept inside
/// the shape. Fails with "RFB cursor shape exceeds the 256 pixel limit" before reading anything
/// when a side is too long.
[[nodiscard]] RfbResult<RfbCursor> read_cursor(RfbReader& reader, const RfbPixelFormat& format,
                                               std::uint16_t hot_x, std::uint16_t hot_y, std::uint16_t width,
                                               std::uint16_t height);

/// Reads an ExtendedDesktopSize body (a screen count, 3 bytes of padding and 16 bytes per
/// screen). `status` is the header's y: non-zero answers a layout change the client asked for
/// and changes nothing, so nothing is returned then.
[[nodiscard]] RfbResult<std::optional<RfbDesktopSize>> read_extended_desktop_size(RfbReader& reader,
                                                                                  std::uint16_t status,
                                                                                  std::uint16_t width,
                                                                                  std::uint16_t height);

/// Reads a DesktopName body (a 4-byte length and the name). Fails with "RFB desktop name exceeds
/// the 16 KiB limit" before reading the name when it is longer. The name is decoded lossily and
/// cleaned with clean_desktop_name.
[[nodiscard]] RfbResult<std::string> read_desktop_name(RfbReader& reader);

/// A server's desktop name made fit to show: invalid UTF-8 replaced, control characters (C0,
/// DEL and C1) removed, so a name can neither break lines nor move the terminal's cursor.
std::string clean_desktop_name(std::string_view name);

} // namespace remote::rfb
