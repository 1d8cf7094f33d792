#pragma once

// The remote screen in the window's own pixel format, kept next to the RGBA framebuffer by the
// session worker: 32-bit native-endian premultiplied ARGB (blue, green, red, alpha in memory on
// a little-endian machine), the format the window draws from without converting. Converting on
// the worker, and only the rows an update changed, leaves the window thread only the upload of
// those rows. The RGBA framebuffer stays the form for PNG files and inspection.

#include <cstdint>
#include <vector>

#include "rfb/RfbFramebuffer.h"

namespace remote::rfb {

/// Rows [first, end) of a picture.
struct RowSpan {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

/// The runs of rows whose write count is `writes`, in order (the rows the last write changed).
std::vector<RowSpan> rows_written_at(const std::vector<std::uint64_t>& row_written, std::uint64_t writes);

/// Converts `width` RGBA8 pixels (straight alpha) into native-endian premultiplied ARGB32.
void rgba_to_native(const std::uint8_t* rgba, std::uint32_t width, std::uint8_t* out);

/// The worker's native-format mirror of its framebuffer. Its buffer is an RfbFramebuffer of the
/// same size holding native pixels, so it shares that class's copy-on-write snapshots and pool.
/// Worker thread only; snapshots may be read from any thread.
class VncNativePicture {
  public:
    /// Brings the mirror up to `fb`: every row when the size changed or nothing was mirrored
    /// yet, otherwise the rows `fb`'s last update changed. Returns the rows converted.
    std::vector<RowSpan> follow(const RfbFramebuffer& fb);
    /// The mirror's pixels, with `fb`'s generation, shared without a copy.
    [[nodiscard]] RfbFramebuffer snapshot() const { return m_native.snapshot(); }

  private:
    RfbFramebuffer m_native;
    bool m_started = false;
};

} // namespace remote::rfb
