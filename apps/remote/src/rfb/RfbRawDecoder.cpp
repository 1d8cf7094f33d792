/*
 * Decodes a Raw rectangle, in which the server's pixels arrive row by row in its own pixel format
 * and are converted into the framebuffer's 4-byte pixels. Rows are taken in chunks. Each chunk is
 * borrowed from the reader when it can hand one out and is otherwise read into a reused buffer.
 * Rows and columns that fall outside the framebuffer are still read but are not painted.
 */
#include <algorithm>
#include <span>
#include <vector>

#include "rfb/RfbDecoders.h"
#include "rfb/RfbUpdate.h"

namespace remote::rfb {

namespace {
/// Raw pixel data passes through a buffer of about this size, small enough to stay in cache,
/// so a rectangle of up to 64 MiB never needs an allocation of its own size.
constexpr std::size_t kRawChunkBytes = 128 * 1024;
} // namespace

RfbResult<void> decode_raw(RfbReader& reader, RfbFramebuffer& fb, const RfbPixelFormat& format,
                           const RfbRect& rect) {
    const std::size_t bytes_per_pixel = format.bytes_per_pixel();
    // Computed in 64 bits, since 65535 by 65535 pixels at 4 bytes would overflow 32 bits.
    const std::uint64_t total = std::uint64_t{rect.width} * rect.height * bytes_per_pixel;
    if (total > kMaxRawRectangleBytes) {
        return protocol_fail("RFB raw rectangle is too large");
    }
    // Also guards the division below, where a zero width would make row_bytes zero.
    if (total == 0) {
        return {};
    }
    const std::size_t row_bytes = std::size_t{rect.width} * bytes_per_pixel;
    // For example, 1920 pixels at 4 bytes give 7680-byte rows and 17 rows per chunk; a row wider
    // than the buffer still gets one row per chunk.
    const std::size_t rows_per_chunk = std::max<std::size_t>(1, kRawChunkBytes / row_bytes);
    std::vector<std::uint8_t> chunk;
    const std::uint32_t columns = visible_span(rect.x, rect.width, fb.width());
    const bool whole_rows = rect.x == 0 && columns == fb.width();
    std::uint8_t* data = fb.exclusive_data();
    for (std::size_t first = 0; first < rect.height; first += rows_per_chunk) {
        const std::size_t rows = std::min<std::size_t>(rows_per_chunk, rect.height - first);
        std::span<const std::uint8_t> source = reader.borrow(rows * row_bytes);
        if (source.empty()) {
            chunk.resize(std::min<std::size_t>(rows_per_chunk, rect.height) * row_bytes);
            if (auto r = reader.read_exact({chunk.data(), rows * row_bytes}); !r) {
                return r;
            }
            source = {chunk.data(), rows * row_bytes};
        }
        for (std::size_t row = 0; row < rows; ++row) {
            const std::uint16_t y = saturating_add(rect.y, static_cast<std::uint32_t>(first + row));
            // Skipped rows have already been consumed from the reader, so the stream stays in
            // step.
            if (y >= fb.height() || columns == 0) {
                continue;
            }
            fb.prepare_rows(y, 1, whole_rows);
            std::uint8_t* out = data + (std::size_t{y} * fb.width() + rect.x) * 4;
            convert_pixels(format, source.data() + row * row_bytes, columns, out);
        }
    }
    return {};
}

} // namespace remote::rfb
