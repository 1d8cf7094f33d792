#include <cstring>
#include <vector>

#include "rfb/RfbDecoders.h"
#include "rfb/RfbUpdate.h"

namespace remote::rfb {

namespace {

/// The source lies wholly inside the framebuffer: move row by row, in the direction that reads
/// every source row before it is overwritten, which gives exactly the copy from the screen as it
/// was before this rectangle.
void copy_inside(RfbFramebuffer& fb, const RfbRect& rect, std::uint16_t source_x, std::uint16_t source_y) {
    const std::uint32_t columns = visible_span(rect.x, rect.width, fb.width());
    const std::uint32_t rows = visible_span(rect.y, rect.height, fb.height());
    if (columns == 0 || rows == 0) {
        return;
    }
    // Source rows first: a destination row overwritten whole may be a source row too.
    fb.prepare_rows(source_y, rows, false);
    fb.prepare_rows(rect.y, rows, rect.x == 0 && columns == fb.width());
    std::uint8_t* data = fb.exclusive_data();
    const std::size_t stride = std::size_t{fb.width()} * 4;
    const auto move_row = [&](std::uint32_t row) {
        std::memmove(data + (std::size_t{rect.y} + row) * stride + std::size_t{rect.x} * 4,
                     data + (std::size_t{source_y} + row) * stride + std::size_t{source_x} * 4,
                     std::size_t{columns} * 4);
    };
    if (rect.y > source_y) {
        for (std::uint32_t row = rows; row-- > 0;) {
            move_row(row);
        }
    } else {
        for (std::uint32_t row = 0; row < rows; ++row) {
            move_row(row);
        }
    }
}

/// The source reaches outside the framebuffer: read every destination-visible source pixel
/// first (outside ones read as transparent black), then write them all.
void copy_general(RfbFramebuffer& fb, const RfbRect& rect, std::uint16_t source_x, std::uint16_t source_y) {
    // This rare path reads pixels one by one anywhere: complete the buffer first.
    fb.finish_update();
    const std::uint32_t columns = visible_span(rect.x, rect.width, fb.width());
    const std::uint32_t rows = visible_span(rect.y, rect.height, fb.height());
    // A destination wholly right of or below the framebuffer has no pixel to write, and its
    // row addresses would point past the buffer: nothing to read or write.
    if (columns == 0 || rows == 0) {
        return;
    }
    std::vector<std::uint8_t> kept(std::size_t{columns} * rows * 4);
    std::uint8_t* cursor = kept.data();
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t column = 0; column < columns; ++column, cursor += 4) {
            const auto value = fb.read_pixel(saturating_add(source_x, column), saturating_add(source_y, row));
            std::memcpy(cursor, value.data(), 4);
        }
    }
    fb.prepare_rows(rect.y, rows, false);
    std::uint8_t* data = fb.exclusive_data();
    for (std::uint32_t row = 0; row < rows; ++row) {
        std::memcpy(data + ((std::size_t{rect.y} + row) * fb.width() + rect.x) * 4,
                    kept.data() + std::size_t{row} * columns * 4, std::size_t{columns} * 4);
    }
}

} // namespace

RfbResult<void> decode_copy_rect(RfbReader& reader, RfbFramebuffer& fb, const RfbRect& rect) {
    std::array<std::uint8_t, 4> source{};
    if (auto r = reader.read_exact(source); !r) {
        return r;
    }
    if (std::uint64_t{rect.width} * rect.height > kMaxCopyRectPixels) {
        return protocol_fail("RFB copy rectangle is too large");
    }
    const std::uint16_t source_x = load_u16(source.data());
    const std::uint16_t source_y = load_u16(source.data() + 2);
    const bool inside = std::uint32_t{source_x} + rect.width <= fb.width() &&
                        std::uint32_t{source_y} + rect.height <= fb.height();
    if (inside) {
        copy_inside(fb, rect, source_x, source_y);
    } else {
        copy_general(fb, rect, source_x, source_y);
    }
    return {};
}

} // namespace remote::rfb
