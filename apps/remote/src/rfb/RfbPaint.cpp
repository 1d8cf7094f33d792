/*
 * Copies RGBA rows into the framebuffer, and gives decoders a view of the next bytes, lent by the
 * reader when it can or copied into the caller's scratch buffer otherwise.
 */
#include <cstring>

#include "rfb/RfbDecoders.h"

namespace remote::rfb {

void put_rgba(RfbFramebuffer& fb, std::uint16_t x, std::uint16_t y, std::uint32_t width, std::uint32_t height,
              const std::uint8_t* rgba, std::size_t stride) {
    const std::uint32_t columns = visible_span(x, width, fb.width());
    const std::uint32_t rows = visible_span(y, height, fb.height());
    // When nothing is visible, nothing is written and prepare_rows is never called.
    if (columns == 0 || rows == 0) {
        return;
    }
    // The last argument is true only when the rectangle starts at column 0 and its visible columns
    // span the whole framebuffer width.
    fb.prepare_rows(y, rows, x == 0 && columns == fb.width());
    std::uint8_t* out = fb.exclusive_data() + (std::size_t{y} * fb.width() + x) * 4;
    const std::size_t fb_stride = std::size_t{fb.width()} * 4;
    for (std::uint32_t row = 0; row < rows; ++row) {
        std::memcpy(out + row * fb_stride, rgba + row * stride, std::size_t{columns} * 4);
    }
}

RfbResult<std::span<const std::uint8_t>> read_view(RfbReader& reader, std::size_t n,
                                                   std::vector<std::uint8_t>& scratch) {
    if (n == 0) {
        return std::span<const std::uint8_t>{};
    }
    if (auto lent = reader.borrow(n); !lent.empty()) {
        return lent;
    }
    // Scratch only grows, so repeated reads reuse one allocation; the returned view lasts until
    // the scratch buffer is next used.
    if (scratch.size() < n) {
        scratch.resize(n);
    }
    if (auto r = reader.read_exact({scratch.data(), n}); !r) {
        return rfb_fail(r.error());
    }
    return std::span<const std::uint8_t>{scratch.data(), n};
}

} // namespace remote::rfb
