#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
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
/// snapshot: pixels, generation and size only); the buffer is copy-on-write, so a snapshot never
/// changes once taken.
///
/// The worker thread owns the framebuffer it decodes into and is the only one that writes;
/// snapshots may be read from any thread. Decoders write between begin_update and
/// finish_update. When a snapshot shares the buffer, begin_update switches to another buffer:
/// a released one from a small pool when there is one (no snapshot refers to it any more), a
/// fresh one otherwise. Each row remembers the write that last changed it, so a pooled buffer
/// takes only the rows changed since it was left, and a row the update overwrites whole is never
/// copied; rows are copied when first touched or at finish_update. Snapshots are taken only
/// outside an update.
class RfbFramebuffer {
  public:
    /// The largest area a framebuffer may have (16 megapixels, 64 MiB of pixels).
    static constexpr std::uint64_t kMaxPixels = 16'777'216;

    /// Buffers kept for reuse beyond the one being written. The view holds the snapshot before
    /// the newest and the slot the newest, so steady updates cycle through three buffers; more
    /// would only hold memory (up to 64 MiB each) for readers that keep old snapshots.
    static constexpr std::size_t kMaxPooledBuffers = 3;

    /// An empty 0 by 0 framebuffer (what an out-of-range size gives).
    RfbFramebuffer();
    /// A snapshot: shares the pixels and copies generation and size, but not the pool or the
    /// record of changed rows, which belong to the writer alone.
    RfbFramebuffer(const RfbFramebuffer& other);
    RfbFramebuffer& operator=(const RfbFramebuffer& other);
    RfbFramebuffer(RfbFramebuffer&&) noexcept = default;
    RfbFramebuffer& operator=(RfbFramebuffer&&) noexcept = default;
    ~RfbFramebuffer() = default;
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

    /// Takes exclusive ownership of the pixel buffer, copying it when a snapshot shares it, for a
    /// caller that may then write anywhere through exclusive_data.
    void make_exclusive();
    /// Takes exclusive ownership for an update; rows are copied as prepare_rows asks.
    void begin_update();
    /// Makes rows [y, y + rows) (clipped to the height) writable within an update and records
    /// them as changed. Rows not yet copied are copied from the shared buffer, unless
    /// `overwritten_whole` promises that the caller writes every pixel of them. Every write
    /// through exclusive_data must be announced here (or follow make_exclusive).
    void prepare_rows(std::uint32_t y, std::uint32_t rows, bool overwritten_whole);
    /// Copies every row the update did not touch; the buffer is complete again.
    void finish_update();
    /// Writable bytes: after make_exclusive, or within an update for prepared rows.
    [[nodiscard]] std::uint8_t* exclusive_data() { return m_pixels->data(); }
    /// Another framebuffer value sharing this one's pixels, generation and size.
    [[nodiscard]] RfbFramebuffer snapshot() const { return *this; }

    /// Gives the framebuffer a new size (the server's desktop changed size): every byte zero,
    /// generation kept, earlier snapshots untouched. Called outside an update. An area above
    /// kMaxPixels or of no pixels gives an empty buffer; callers check the size first.
    void resize(std::uint16_t width, std::uint16_t height);

    /// Counts one more applied update; the caller checks for exhaustion first.
    void advance_generation() { ++m_generation; }
    /// For tests and benchmarks that start from a given generation.
    void set_generation(std::uint64_t generation) { m_generation = generation; }

    /// The writer's record: the count of writes made so far, and for each row the count at
    /// which it last changed (empty on a snapshot). Rows equal to writes() changed last.
    [[nodiscard]] std::uint64_t writes() const { return m_writes; }
    [[nodiscard]] const std::vector<std::uint64_t>& row_writes() const { return m_row_written; }

    /// True when no snapshot shares the pixel buffer.
    [[nodiscard]] bool is_exclusive() const { return m_pixels.use_count() == 1 && !m_update_source; }

  private:
    struct PooledBuffer {
        std::shared_ptr<RfbPixels> pixels;
        /// The write count whose picture the buffer holds.
        std::uint64_t written = 0;
    };

    /// Sets up m_pixels for an update while snapshots share the current buffer.
    void switch_buffer();
    /// Takes the released pooled buffer that needs the fewest rows, if any.
    std::optional<PooledBuffer> take_released_buffer();
    void mark_rows(std::uint32_t y, std::uint32_t end);

    std::shared_ptr<RfbPixels> m_pixels;
    /// While an update runs on a fresh buffer: the buffer the snapshots keep, and which rows of
    /// the fresh one hold their final content.
    std::shared_ptr<const RfbPixels> m_update_source;
    std::vector<std::uint8_t> m_row_ready;
    /// Buffers left by earlier updates, still shared or released; the writer's alone.
    std::vector<PooledBuffer> m_pool;
    /// Counts the writes (updates and single changes) made so far; m_row_written[y] is the
    /// count at which row y last changed.
    std::uint64_t m_writes = 0;
    std::vector<std::uint64_t> m_row_written;
    std::uint64_t m_generation = 0;
    std::uint16_t m_width = 0;
    std::uint16_t m_height = 0;
};

} // namespace remote::rfb
