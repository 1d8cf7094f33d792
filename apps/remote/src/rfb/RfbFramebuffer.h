#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace remote::rfb {

/// Leaves new elements uninitialised, so a buffer about to be filled is not cleared first.
template <class T> struct DefaultInitAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = DefaultInitAllocator<U>; };
    DefaultInitAllocator() = default;
    template <class U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

/// Pixel bytes of a framebuffer: RGBA8, rows top to bottom, no padding.
using RfbPixels = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

/// The client's copy of the remote screen. Copies share the pixel buffer (a copy is a
/// snapshot); the buffer is copy-on-write, so a snapshot never changes once taken.
///
/// The worker thread owns the framebuffer it decodes into and is the only one that writes;
/// snapshots may be read from any thread. Decoders write between begin_update and
/// finish_update: when a snapshot shares the buffer, begin_update allocates a fresh one and
/// rows are copied into it only when first touched (or at finish_update), so a row that the
/// update overwrites whole is never copied. Snapshots are taken only outside an update.
class RfbFramebuffer {
  public:
    /// The largest area a framebuffer may have (16 megapixels, 64 MiB of pixels).
    static constexpr std::uint64_t kMaxPixels = 16'777'216;

    /// An empty 0 by 0 framebuffer (what an out-of-range size gives).
    RfbFramebuffer();
    /// Every byte zero (transparent black), generation 0. An area above kMaxPixels gives an
    /// empty buffer; the handshake never lets such a size through.
    static RfbFramebuffer create(std::uint16_t width, std::uint16_t height);

    [[nodiscard]] std::uint16_t width() const { return m_width; }
    [[nodiscard]] std::uint16_t height() const { return m_height; }
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }
    /// All pixel bytes, (y * width + x) * 4 for pixel (x, y).
    [[nodiscard]] std::span<const std::uint8_t> pixels() const { return *m_pixels; }
    /// The shared buffer itself, for a view that keeps the picture alive without copying it.
    [[nodiscard]] std::shared_ptr<const RfbPixels> shared_pixels() const { return m_pixels; }

    /// The pixel at (x, y), or all zero outside the framebuffer.
    [[nodiscard]] std::array<std::uint8_t, 4> read_pixel(std::uint32_t x, std::uint32_t y) const;
    /// Stores the pixel when (x, y) is inside; does nothing otherwise. Copies a shared buffer
    /// first, like every write.
    void write_pixel(std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> value);

    /// Takes exclusive ownership of the pixel buffer, copying it whole when a snapshot shares it.
    void make_exclusive();
    /// Takes exclusive ownership for an update; rows are copied as prepare_rows asks.
    void begin_update();
    /// Makes rows [y, y + rows) (clipped to the height) writable within an update. Rows not yet
    /// copied are copied from the shared buffer, unless `overwritten_whole` promises that the
    /// caller writes every pixel of them.
    void prepare_rows(std::uint32_t y, std::uint32_t rows, bool overwritten_whole);
    /// Copies every row the update did not touch; the buffer is complete again.
    void finish_update();
    /// Writable bytes: after make_exclusive, or within an update for prepared rows.
    [[nodiscard]] std::uint8_t* exclusive_data() { return m_pixels->data(); }
    /// Another framebuffer value sharing this one's pixels, generation and size.
    [[nodiscard]] RfbFramebuffer snapshot() const { return *this; }

    /// Counts one more applied update; the caller checks for exhaustion first.
    void advance_generation() { ++m_generation; }
    /// For tests and benchmarks that start from a given generation.
    void set_generation(std::uint64_t generation) { m_generation = generation; }

    /// True when no snapshot shares the pixel buffer.
    [[nodiscard]] bool is_exclusive() const { return m_pixels.use_count() == 1 && !m_update_source; }

  private:
    std::shared_ptr<RfbPixels> m_pixels;
    /// While an update runs on a fresh buffer: the buffer the snapshots keep, and which rows of
    /// the fresh one hold their final content.
    std::shared_ptr<const RfbPixels> m_update_source;
    std::vector<std::uint8_t> m_row_ready;
    std::uint64_t m_generation = 0;
    std::uint16_t m_width = 0;
    std::uint16_t m_height = 0;
};

} // namespace remote::rfb
