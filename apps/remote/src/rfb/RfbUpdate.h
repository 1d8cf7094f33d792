#pragma once

// Everything the server sends once the session runs: FramebufferUpdate with the Tight, ZRLE,
// Hextile, CopyRect, RRE and Raw encodings, and the messages that are only read past (SetColourMapEntries,
// Bell, ServerCutText). Runs on the session worker thread; the server is treated as hostile, so every count
// and area is compared with the limits below before memory or work is committed.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "rfb/RfbDecoderState.h"
#include "rfb/RfbFramebuffer.h"
#include "rfb/RfbIo.h"
#include "rfb/RfbPixelFormat.h"
#include "rfb/RfbPseudoEncodings.h"

namespace remote::rfb {

inline constexpr std::uint64_t kMaxGeneration = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint32_t kMaxUpdateRectangles = 4096;
/// The rectangle count of an update whose end a LastRect rectangle marks; such an update still
/// holds at most kMaxUpdateRectangles rectangles.
inline constexpr std::uint16_t kUntilLastRect = 0xFFFF;
inline constexpr std::uint64_t kMaxRawRectangleBytes = 67'108'864;
inline constexpr std::uint64_t kMaxCopyRectPixels = 16'777'216;
inline constexpr std::uint32_t kMaxRreSubrectangles = 1'000'000;
inline constexpr std::uint64_t kMaxRrePixelWork = 16'777'216;
/// The largest area a Hextile, ZRLE or Tight rectangle may claim; it also bounds the inflated
/// data a rectangle may hold.
inline constexpr std::uint64_t kMaxEncodedRectanglePixels = 16'777'216;

/// Server-to-client message types.
enum class RfbServerMessage : std::uint8_t {
    FramebufferUpdate = 0,
    SetColourMapEntries = 1,
    Bell = 2,
    ServerCutText = 3,
};

/// Encodings this client offers and decodes.
enum class RfbEncoding : std::int32_t { Raw = 0, CopyRect = 1, Rre = 2, Hextile = 5, Tight = 7, Zrle = 16 };

/// What one applied update contained (counts for diagnostics and tests) and what it told the
/// client besides pixels.
struct RfbUpdateStats {
    std::uint32_t rectangles = 0;
    std::uint32_t raw = 0;
    std::uint32_t copy_rect = 0;
    std::uint32_t rre = 0;
    std::uint32_t hextile = 0;
    std::uint32_t zrle = 0;
    std::uint32_t tight = 0;
    /// The desktop changed size; the framebuffer now has the new size.
    bool resized = false;
    /// The newest pointer shape the update carried.
    std::optional<RfbCursor> cursor;
    /// The newest desktop name the update carried, cleaned for showing.
    std::optional<std::string> desktop_name;
};

/// Reads the rest of one FramebufferUpdate (the type byte already read), paints it into `fb`
/// and advances its generation. A DesktopSize or ExtendedDesktopSize rectangle gives `fb` the
/// new size when it differs (every pixel zero until painted, generation kept); a size of no
/// pixels or above 16 megapixels fails with "RFB framebuffer dimensions exceed the 16 megapixel
/// limit". A LastRect rectangle ends the update; with a count of kUntilLastRect only it does,
/// and more than kMaxUpdateRectangles rectangles before it fail. `state` carries the zlib
/// streams from update to update, across resizes too, and must belong to this connection alone.
/// On failure the rectangles painted before the bad one stay in `fb`, whose generation is not
/// advanced; the session ends, so it is never published.
[[nodiscard]] RfbResult<RfbUpdateStats> apply_framebuffer_update(RfbReader& reader, RfbFramebuffer& fb,
                                                                 const RfbPixelFormat& format,
                                                                 RfbDecoderState& state);

/// Reads past a SetColourMapEntries (after its type byte): 5 bytes, then 6 per colour.
[[nodiscard]] RfbResult<void> skip_set_colour_map_entries(RfbReader& reader);
/// Reads past a ServerCutText (after its type byte): 7 bytes, then the text through a small
/// buffer, whatever length the server announced.
[[nodiscard]] RfbResult<void> skip_server_cut_text(RfbReader& reader);

} // namespace remote::rfb
