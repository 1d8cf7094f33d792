#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/callstream/DecodedFrame.h"
#include "support/Result.h"

namespace pemu_callstream::decoder {

/// Decodes a device's H.264 stream, one frame event at a time, into RGBA pictures.
///
/// Tuned for live screens: pictures come out in decoding order as soon as they are complete,
/// with no reordering delay and no frame threading. A decoder belongs to one thread at a time
/// (it may be created on one thread and moved to another); it is not safe to share.
class H264Decoder {
  public:
    /// Largest picture accepted, in pixels per side; bigger streams decode to nothing.
    static constexpr std::uint32_t kMaxDimension = 8192;
    /// Largest encoded frame accepted; bigger inputs are dropped before any copy.
    static constexpr std::size_t kMaxFrameBytes = 32 * 1024 * 1024;

    struct Options {
        /// Worker threads for slice-parallel decoding; 1 decodes on the calling thread only.
        int threads = 1;
    };

    /// Creates a decoder. Fails when the H.264 decoder or the colour converter cannot be set
    /// up (the error names which).
    [[nodiscard]] static support::Result<H264Decoder> create(Options options);
    [[nodiscard]] static support::Result<H264Decoder> create() { return create(Options{}); }

    H264Decoder(H264Decoder&&) noexcept;
    H264Decoder& operator=(H264Decoder&&) noexcept;
    ~H264Decoder();

    /// Decodes the bytes of one frame event: one access unit in Annex B form (start codes
    /// before each NAL unit; parameter sets may come with it). Returns the newest complete
    /// picture it yields, or nothing while a picture is incomplete, for data that does not
    /// decode, and for pictures beyond the size limit. A bad frame leaves the decoder usable:
    /// the next key frame recovers the stream.
    [[nodiscard]] std::optional<DecodedFrame> decode(std::span<const std::uint8_t> frame);

    /// Decodes one frame event's bytes like `decode`, but keeps the newest complete picture
    /// in the decoder's own format instead of converting it, so a caller that decodes a run
    /// of units pays for one RGBA conversion, not one per unit. Returns whether a new picture
    /// completed; it replaces any picture held before.
    [[nodiscard]] bool decode_only(std::span<const std::uint8_t> frame);

    /// Converts the picture `decode_only` holds, and lets it go. Nothing when no picture is
    /// held or it cannot be converted.
    [[nodiscard]] std::optional<DecodedFrame> take_picture();

  private:
    struct Impl;
    explicit H264Decoder(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

} // namespace pemu_callstream::decoder
