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
/// uses to hold the thread busy. Called only on the decoder thread.
class FrameDecoder {
  public:
    virtual ~FrameDecoder() = default;
    /// The picture for one frame event's bytes, or nothing (incomplete or undecodable).
    virtual std::optional<DecodedFrame> decode(std::span<const std::uint8_t> frame) = 0;
};

/// Makes the decoder, on the decoder thread, when the thread starts. A failure stops the
/// thread, which the session then reports at the next frame.
using DecoderFactory = std::function<support::Result<std::unique_ptr<FrameDecoder>>()>;

/// The factory of the platform's `H264Decoder`.
[[nodiscard]] DecoderFactory h264_decoder_factory();

} // namespace remote::device
