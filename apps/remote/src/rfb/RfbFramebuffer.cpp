#include "rfb/RfbFramebuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace remote::rfb {

RfbFramebuffer::RfbFramebuffer() : m_pixels(std::make_shared<RfbPixels>()) {}

RfbFramebuffer::RfbFramebuffer(const RfbFramebuffer& other)
    : m_pixels(other.m_pixels), m_generation(other.m_generation), m_width(other.m_width),
      m_height(other.m_height) {}

RfbFramebuffer& RfbFramebuffer::operator=(const RfbFramebuffer& other) {
    if (this != &other) {
        *this = RfbFramebuffer(other);
    }
    return *this;
}

RfbFramebuffer RfbFramebuffer::create(std::uint16_t width, std::uint16_t height) {
    RfbFramebuffer fb;
    const std::uint64_t area = std::uint64_t{width} * height;
    if (area == 0 || area > kMaxPixels) {
        return fb;
    }
    fb.m_width = width;
    fb.m_height = height;
    fb.m_pixels = std::make_shared<RfbPixels>(static_cast<std::size_t>(area) * 4, std::uint8_t{0});
    fb.m_row_written.assign(height, 0);
    return fb;
}

void RfbFramebuffer::resize(std::uint16_t width, std::uint16_t height) {
    const std::uint64_t generation = m_generation;
    *this = create(width, height); // the pool's buffers have the old size: let them go
    m_generation = generation;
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
    begin_update();
    prepare_rows(y, 1, false);
    std::memcpy(m_pixels->data() + (std::size_t{y} * m_width + x) * 4, value.data(), 4);
    finish_update();
}

void RfbFramebuffer::make_exclusive() {
    begin_update();
    finish_update();
    mark_rows(0, m_height);
}

void RfbFramebuffer::begin_update() {
    if (m_update_source) {
        return; // already writing into a buffer of its own
    }
    if (m_row_written.size() != m_height) {
        m_row_written.assign(m_height, m_writes); // a copy starts without the writer's record
    }
    // Nobody can gain a new reference to a buffer we do not hand out, so once the count is 1 it
    // stays 1 until the next snapshot. The fence orders our writes after the last reader's.
    if (m_pixels.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
    } else {
        switch_buffer();
    }
    ++m_writes;
}

void RfbFramebuffer::switch_buffer() {
    m_update_source = m_pixels;
    auto reused = take_released_buffer();
    m_pool.push_back(PooledBuffer{std::move(m_pixels), m_writes});
    while (m_pool.size() > kMaxPooledBuffers) {
        // Let go of a buffer a reader still holds before one that is ready for reuse.
        auto held = std::find_if(m_pool.begin(), m_pool.end(),
                                 [](const PooledBuffer& b) { return b.pixels.use_count() > 1; });
        m_pool.erase(held != m_pool.end() ? held : m_pool.begin());
    }
    m_row_ready.assign(m_height, 0);
    if (!reused) {
        m_pixels = std::make_shared<RfbPixels>(m_update_source->size()); // left uninitialised
        return;
    }
    // Rows unchanged since the buffer was left already hold the current picture.
    m_pixels = std::move(reused->pixels);
    for (std::uint32_t row = 0; row < m_height; ++row) {
        m_row_ready[row] = m_row_written[row] <= reused->written ? 1 : 0;
    }
}

std::optional<RfbFramebuffer::PooledBuffer> RfbFramebuffer::take_released_buffer() {
    auto best = m_pool.end();
    for (auto it = m_pool.begin(); it != m_pool.end(); ++it) {
        if (it->pixels.use_count() == 1 && (best == m_pool.end() || it->written > best->written)) {
            best = it;
        }
    }
    if (best == m_pool.end()) {
        return std::nullopt;
    }
    // The last reader let go on its own thread: see its reads before writing the buffer.
    std::atomic_thread_fence(std::memory_order_acquire);
    PooledBuffer taken = std::move(*best);
    m_pool.erase(best);
    return taken;
}

void RfbFramebuffer::mark_rows(std::uint32_t y, std::uint32_t end) {
    end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(m_row_written.size()));
    for (std::uint32_t row = y; row < end; ++row) {
        m_row_written[row] = m_writes;
    }
}

void RfbFramebuffer::prepare_rows(std::uint32_t y, std::uint32_t rows, bool overwritten_whole) {
    const std::uint32_t end = y >= m_height ? y : y + std::min<std::uint32_t>(rows, m_height - y);
    mark_rows(y, end);
    if (!m_update_source) {
        return;
    }
    const std::size_t stride = std::size_t{m_width} * 4;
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
