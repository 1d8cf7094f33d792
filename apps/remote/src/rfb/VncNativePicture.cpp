/*
 * Keeps a copy of the RGBA framebuffer in the window's native 32-bit format, updating only rows
 * whose write stamp equals the framebuffer's write count. The first call, or a size change,
 * rebuilds the copy and converts every row. Each row is converted by rgba_to_native: a fast R/B
 * swap when the whole row is opaque, otherwise a premultiplied conversion per pixel.
 */
#include "rfb/VncNativePicture.h"

#include <bit>
#include <cstring>

#include "support/png/RgbaPng.h"

namespace remote::rfb {

// Finds maximal runs of rows stamped with `writes`: stamps [3,5,5,2,5] with writes 5 give [1,3)
// and [4,5).
std::vector<RowSpan> rows_written_at(const std::vector<std::uint64_t>& row_written, std::uint64_t writes) {
    std::vector<RowSpan> spans;
    const auto rows = static_cast<std::uint32_t>(row_written.size());
    for (std::uint32_t row = 0; row < rows;) {
        if (row_written[row] != writes) {
            ++row;
            continue;
        }
        std::uint32_t end = row;
        while (end < rows && row_written[end] == writes) {
            ++end;
        }
        spans.push_back(RowSpan{row, end});
        row = end;
    }
    return spans;
}

void rgba_to_native(const std::uint8_t* rgba, std::uint32_t width, std::uint8_t* out) {
    static_assert(std::endian::native == std::endian::little,
                  "the opaque fast path reads pixels as little-endian words");
    // Decoded pixels are opaque, so the row is checked first and then converted without a branch
    // per pixel; both loops vectorise.
    std::uint32_t alpha_of_all = 0xFF000000u;
    // ANDing every word keeps 0xFF000000 only if every alpha byte is 0xFF; an empty row also
    // passes and converts nothing.
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, rgba + std::size_t{x} * 4, 4);
        alpha_of_all &= pixel;
    }
    if (alpha_of_all == 0xFF000000u) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, rgba + std::size_t{x} * 4, 4); // 0xAABBGGRR
            // Swaps red and blue while keeping green and alpha: R 0x11, G 0x22, B 0x33, A 0xFF
            // reads as 0xFF332211 and becomes 0xFF112233.
            const std::uint32_t native =
                (pixel & 0xFF00FF00u) | ((pixel & 0xFFu) << 16) | ((pixel >> 16) & 0xFFu);
            std::memcpy(out + std::size_t{x} * 4, &native, 4);
        }
        return;
    }
    // At least one pixel in the row is not fully opaque, so every pixel of that row goes through
    // the premultiplying conversion.
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t native = support::png::premultiplied_argb(rgba + std::size_t{x} * 4);
        std::memcpy(out + std::size_t{x} * 4, &native, 4);
    }
}

std::vector<RowSpan> VncNativePicture::follow(const RfbFramebuffer& fb) {
    std::vector<RowSpan> spans;
    // A fresh picture has none of the old rows, so every row is converted.
    if (!m_started || m_native.width() != fb.width() || m_native.height() != fb.height()) {
        m_native = RfbFramebuffer::create(fb.width(), fb.height());
        m_started = true;
        if (fb.height() > 0) {
            spans.push_back(RowSpan{0, fb.height()});
        }
    } else {
        spans = rows_written_at(fb.row_writes(), fb.writes());
    }
    // The generation follows the source even when no row changed, so a caller comparing
    // generations still sees the new one.
    m_native.set_generation(fb.generation());
    if (spans.empty()) {
        return spans;
    }
    const std::size_t stride = std::size_t{fb.width()} * 4;
    const auto source = fb.pixels();
    // The writes are bracketed by begin_update and finish_update, and the data pointer is taken
    // only after begin_update; each span's rows are prepared before they are written.
    m_native.begin_update();
    std::uint8_t* out = m_native.exclusive_data();
    for (const RowSpan& span : spans) {
        m_native.prepare_rows(span.first, span.end - span.first, true);
        for (std::uint32_t row = span.first; row < span.end; ++row) {
            rgba_to_native(source.data() + row * stride, fb.width(), out + row * stride);
        }
    }
    m_native.finish_update();
    return spans;
}

} // namespace remote::rfb
