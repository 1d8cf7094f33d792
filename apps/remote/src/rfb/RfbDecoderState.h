#pragma once

// What the decoders keep from one rectangle to the next for the whole connection: the zlib
// streams the server compresses into (which must stay in step with the server's, so they live as
// long as the connection) and the scratch buffers, reused so that steady updates allocate nothing.

#include <array>
#include <cstdint>
#include <vector>

#include "rfb/RfbInflater.h"

namespace remote::rfb {

/// Owned by whoever applies the updates of one connection (the session worker thread); a new
/// connection needs a new state.
struct RfbDecoderState {
    /// ZRLE's one stream for the whole connection.
    RfbInflater zrle;
    /// Tight's four streams; the server resets them by bits of each rectangle's control byte.
    std::array<RfbInflater, 4> tight;
    /// Inflated or otherwise staged bytes of the current rectangle.
    std::vector<std::uint8_t> data;
    /// Pixels staged before they are written (clipped rectangles, filters).
    std::vector<std::uint8_t> pixels;
    /// Tight JPEG rectangles decoded so far (for diagnostics and tests).
    std::uint64_t jpeg_rectangles = 0;
};

} // namespace remote::rfb
