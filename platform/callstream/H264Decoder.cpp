#include "platform/callstream/H264Decoder.h"

#include <cstring>
#include <utility>

#include "platform/callstream/FfmpegHandles.h"
#include "platform/callstream/RgbaConverter.h"

namespace pemu_callstream::decoder {

using detail::CodecContextPtr;
using detail::FramePtr;
using detail::PacketPtr;

struct H264Decoder::Impl {
    CodecContextPtr context;
    FramePtr frame;
    FramePtr newest;
    PacketPtr packet;
    detail::RgbaConverter converter;
    bool holding = false;

    bool receive_newest();
};

namespace {

support::Result<CodecContextPtr> open_context(const H264Decoder::Options& options) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        return support::fail("H.264 decoder: this FFmpeg has no H.264 decoder");
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return support::fail("H.264 decoder: out of memory");
    }
    // A live screen wants each picture the moment it is complete: no reordering delay and no
    // frame threading, which would hold back one picture per thread.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = options.threads < 1 ? 1 : options.threads;
    context->max_pixels = static_cast<std::int64_t>(H264Decoder::kMaxDimension) * H264Decoder::kMaxDimension;
    const int status = avcodec_open2(context.get(), codec, nullptr);
    if (status < 0) {
        return support::fail("H.264 decoder: " + detail::error_text(status));
    }
    return context;
}

bool within_limits(const AVFrame& frame) {
    return frame.width > 0 && frame.height > 0 &&
           static_cast<std::uint32_t>(frame.width) <= H264Decoder::kMaxDimension &&
           static_cast<std::uint32_t>(frame.height) <= H264Decoder::kMaxDimension;
}

} // namespace

support::Result<H264Decoder> H264Decoder::create(Options options) {
    detail::quiet_ffmpeg_logs();
    auto context = open_context(options);
    if (!context) {
        return support::fail(context.error());
    }
    auto impl = std::make_unique<Impl>();
    impl->context = std::move(*context);
    impl->frame.reset(av_frame_alloc());
    impl->newest.reset(av_frame_alloc());
    impl->packet.reset(av_packet_alloc());
    if (!impl->frame || !impl->newest || !impl->packet) {
        return support::fail("H.264 decoder: out of memory");
    }
    return H264Decoder(std::move(impl));
}

H264Decoder::H264Decoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
H264Decoder::H264Decoder(H264Decoder&&) noexcept = default;
H264Decoder& H264Decoder::operator=(H264Decoder&&) noexcept = default;
H264Decoder::~H264Decoder() = default;

std::optional<DecodedFrame> H264Decoder::decode(std::span<const std::uint8_t> bytes) {
    if (!decode_only(bytes)) {
        return std::nullopt;
    }
    return take_picture();
}

bool H264Decoder::decode_only(std::span<const std::uint8_t> bytes) {
    if (!m_impl || bytes.empty() || bytes.size() > kMaxFrameBytes) {
        return false;
    }
    AVPacket* packet = m_impl->packet.get();
    av_packet_unref(packet);
    // av_new_packet adds the zeroed padding the bit reader may read past the end.
    if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0) {
        return false;
    }
    std::memcpy(packet->data, bytes.data(), bytes.size());
    // A refusal means broken data, which the decoder has already dropped while staying
    // usable; pictures it finished before are still collected below.
    (void)avcodec_send_packet(m_impl->context.get(), packet);
    av_packet_unref(packet);
    return m_impl->receive_newest();
}

bool H264Decoder::Impl::receive_newest() {
    // Only the newest picture is shown, so earlier ones are never converted. Pictures the
    // decoder marks as damaged (a lost reference, broken slices) count as undecodable.
    bool have_picture = false;
    while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
        if (within_limits(*frame) && (frame->flags & AV_FRAME_FLAG_CORRUPT) == 0) {
            av_frame_unref(newest.get());
            av_frame_move_ref(newest.get(), frame.get());
            have_picture = true;
        }
        av_frame_unref(frame.get());
    }
    holding = holding || have_picture;
    return have_picture;
}

std::optional<DecodedFrame> H264Decoder::take_picture() {
    if (!m_impl || !m_impl->holding) {
        return std::nullopt;
    }
    m_impl->holding = false;
    auto picture = m_impl->converter.convert(*m_impl->newest);
    av_frame_unref(m_impl->newest.get());
    return picture;
}

} // namespace pemu_callstream::decoder
