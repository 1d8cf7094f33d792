#include "rfb/RfbFramebuffer.h"

#include <algorithm>
#include <cstring>

namespace remote::rfb {

RfbFramebuffer::RfbFramebuffer() : m_pixels(std::make_shared<RfbPixels>()) {}

RfbFramebuffer RfbFramebuffer::create(std::uint16_t width, std::uint16_t height) {
    RfbFramebuffer fb;
    const std::uint64_t area = std::uint64_t{width} * height;
    if (area == 0 || area > kMaxPixels) {
        return fb;
    }
    fb.m_width = width;
    fb.m_height = height;
    fb.m_pixels = std::make_shared<RfbPixels>(static_cast<std::size_t>(area) * 4, std::uint8_t{0});
    return fb;
}

std::array<std::uint8_t, 4> RfbFramebuffer::read_pixel(std::uint32_t x, std::uint32_t y) const {
    std::array<std::uint8_t, 4> value{};
    if (x < m_width && y < m_height) {
        const bool pending = m_update_source && m_row_ready[y] == 0;
        const RfbPixels& rows = pending ? *m_update_source : *m_pixels;
        std::memcpy(value.data(), rows.data() + (std::size_t{y} * m_width + x) * 4, 4);
    }
    return value;
}

void RfbFramebuffer::write_pixel(std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> value) {
    if (x >= m_width || y >= m_height) {
        return;
    }
    make_exclusive();
    std::memcpy(m_pixels->data() + (std::size_t{y} * m_width + x) * 4, value.data(), 4);
}

void RfbFramebuffer::make_exclusive() {
    begin_update();
    finish_update();
}

void RfbFramebuffer::begin_update() {
    // Nobody can gain a new reference to a buffer we do not hand out, so once the count is 1 it
    // stays 1 until the next snapshot.
    if (m_update_source || m_pixels.use_count() == 1) {
        return;
    }
    m_update_source = std::move(m_pixels);
    m_pixels = std::make_shared<RfbPixels>(m_update_source->size()); // left uninitialised
    m_row_ready.assign(m_height, 0);
}

void RfbFramebuffer::prepare_rows(std::uint32_t y, std::uint32_t rows, bool overwritten_whole) {
    if (!m_update_source) {
        return;
    }
    const std::size_t stride = std::size_t{m_width} * 4;
    const std::uint32_t end = y >= m_height ? y : y + std::min<std::uint32_t>(rows, m_height - y);
    for (std::uint32_t row = y; row < end; ++row) {
        if (m_row_ready[row] == 0) {
            if (!overwritten_whole) {
                std::memcpy(m_pixels->data() + row * stride, m_update_source->data() + row * stride, stride);
            }
            m_row_ready[row] = 1;
        }
    }
}

void RfbFramebuffer::finish_update() {
    if (!m_update_source) {
        return;
    }
    const std::size_t stride = std::size_t{m_width} * 4;
    std::uint32_t row = 0;
    while (row < m_height) {
        if (m_row_ready[row] != 0) {
            ++row;
            continue;
        }
        // Copy each run of untouched rows with one call.
        std::uint32_t end = row;
        while (end < m_height && m_row_ready[end] == 0) {
            ++end;
        }
        std::memcpy(m_pixels->data() + row * stride, m_update_source->data() + row * stride,
                    (end - row) * stride);
        row = end;
    }
    m_update_source.reset();
    m_row_ready.clear();
}

} // namespace remote::rfb
