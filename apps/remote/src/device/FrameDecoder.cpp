/*
 * Wraps the platform H.264 decoder behind the FrameDecoder interface and returns its creation as a
 * factory, so a decoder is built only when the returned function runs, not when
 * `h264_decoder_factory` is called.
 */
#include "device/FrameDecoder.h"

#include <utility>

#include "platform/callstream/H264Decoder.h"

namespace remote::device {

namespace {

class H264FrameDecoder final : public FrameDecoder {
  public:
    explicit H264FrameDecoder(pemu_callstream::decoder::H264Decoder decoder)
        : m_decoder(std::move(decoder)) {}
    bool decode(std::span<const std::uint8_t> frame) override { return m_decoder.decode_only(frame); }
    std::optional<DecodedFrame> take_picture() override { return m_decoder.take_picture(); }

  private:
    pemu_callstream::decoder::H264Decoder m_decoder;
};

} // namespace

DecoderFactory h264_decoder_factory() {
    return []() -> support::Result<std::unique_ptr<FrameDecoder>> {
        auto decoder = pemu_callstream::decoder::H264Decoder::create();
        // A creation failure is returned with the decoder's own error unchanged.
        if (!decoder) {
            return support::fail(decoder.error());
        }
        return std::make_unique<H264FrameDecoder>(std::move(*decoder));
    };
}

} // namespace remote::device
