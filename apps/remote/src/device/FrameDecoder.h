#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/callstream/DecodedFrame.h"
#include "support/Result.h"

namespace remote::device {

using pemu_callstream::decoder::DecodedFrame;

/// What the decoder thread decodes with: the platform's H.264 decoder, or a stand-in a test
/// uses to hold the thread busy. Decoding and the conversion to RGBA are separate steps, so
/// the thread can decode every unit of a backlog and convert only the newest picture.
/// Called only on the decoder thread.
class FrameDecoder {
  public:
    virtual ~FrameDecoder() = default;
    /// Decodes one frame event's bytes. Returns whether a picture completed; the newest one
    /// is held for `take_picture`. Incomplete or undecodable data completes none.
    virtual bool decode(std::span<const std::uint8_t> frame) = 0;
    /// The newest picture completed since the last call, in RGBA, or nothing.
    virtual std::optional<DecodedFrame> take_picture() = 0;
};

/// Makes the decoder, on the decoder thread, when the thread starts. A failure stops the
/// thread, which the session then reports at the next frame.
using DecoderFactory = std::function<support::Result<std::unique_ptr<FrameDecoder>>()>;

/// The factory of the platform's `H264Decoder`.
[[nodiscard]] DecoderFactory h264_decoder_factory();

} // namespace remote::device
