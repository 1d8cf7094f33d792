/*
 * Turns RGBA pictures into H.264 access units through FFmpeg's libx264 encoder. `create` validates
 * the options and opens a low-latency encoder context. It also allocates one reusable YUV 4:2:0
 * frame, one packet and an RGBA-to-YUV scaler, all kept in `Impl`. `encode` converts a picture
 * into that frame, stamps it with the next timestamp, sends it, and drains the packets the encoder
 * has ready into one byte vector. Calls must be sequential, since the frame, packet and timestamp
 * counter are shared by every call.
 */
#include "platform/callstream/H264Encoder.h"

#include <array>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/callstream/FfmpegHandles.h"

namespace pemu_callstream::encoder {

using detail::CodecContextPtr;
using detail::FramePtr;
using detail::PacketPtr;
using detail::SwsContextPtr;

struct H264Encoder::Impl {
    Options options;
    CodecContextPtr context;
    FramePtr frame;
    PacketPtr packet;
    SwsContextPtr scaler;
    // Counts pictures handed to the encoder and serves as the timestamp in units of 1/frame_rate,
    // so picture n has pts n.
    std::int64_t next_pts = 0;
};

namespace {

// Sides must be even to match the half-size chroma planes of the 4:2:0 frame. For example, 1080
// passes, while 1081 and 8194 fail.
bool valid_side(std::uint32_t side) {
    return side >= 2 && side <= H264Encoder::kMaxDimension && side % 2 == 0;
}

support::Result<void> check_options(const H264Encoder::Options& options) {
    if (!valid_side(options.width) || !valid_side(options.height)) {
        return support::fail("H.264 encoder: width and height must be even and between 2 and 8192");
    }
    // Quality becomes libx264's CRF, whose scale runs 0 to 51.
    if (options.frame_rate < 1 || options.frame_rate > 240 || options.key_interval < 1 ||
        options.quality < 0 || options.quality > 51) {
        return support::fail("H.264 encoder: frame rate, key interval or quality out of range");
    }
    return {};
}

support::Result<CodecContextPtr> open_context(const H264Encoder::Options& options) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        return support::fail("H.264 encoder: this FFmpeg has no libx264 encoder");
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return support::fail("H.264 encoder: out of memory");
    }
    context->width = static_cast<int>(options.width);
    context->height = static_cast<int>(options.height);
    // With a time base of 1/frame_rate and pts rising by one, each picture lasts one frame. At 30
    // fps, picture 45 sits at 1.5 s.
    context->time_base = AVRational{1, options.frame_rate};
    context->framerate = AVRational{options.frame_rate, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->gop_size = options.key_interval;
    // Without B-frames, pictures are coded in input order and none waits for a later picture.
    context->max_b_frames = 0;
    context->thread_count = options.threads < 1 ? 1 : options.threads;
    // The colour converter below writes BT.601 limited range; say so in the stream.
    context->colorspace = AVCOL_SPC_SMPTE170M;
    context->color_range = AVCOL_RANGE_MPEG;
    av_opt_set(context->priv_data, "preset", "veryfast", 0);
    // "zerolatency" turns off libx264's look-ahead, so a picture's packet is normally ready right
    // after the picture is sent.
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    av_opt_set(context->priv_data, "crf", std::to_string(options.quality).c_str(), 0);
    const int status = avcodec_open2(context.get(), codec, nullptr);
    if (status < 0) {
        return support::fail("H.264 encoder: " + detail::error_text(status));
    }
    return context;
}

} // namespace

support::Result<H264Encoder> H264Encoder::create(const Options& options) {
    detail::quiet_ffmpeg_logs();
    if (auto checked = check_options(options); !checked) {
        return support::fail(checked.error());
    }
    auto context = open_context(options);
    if (!context) {
        return support::fail(context.error());
    }
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->context = std::move(*context);
    impl->frame.reset(av_frame_alloc());
    impl->packet.reset(av_packet_alloc());
    // These casts fit in int because `check_options` capped both sides at 8192.
    const int w = static_cast<int>(options.width);
    const int h = static_cast<int>(options.height);
    // Same size in and out, so the scaler only converts RGBA to YUV 4:2:0, and the filter choice
    // affects only chroma downsampling.
    impl->scaler.reset(sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr));
    if (!impl->frame || !impl->packet || !impl->scaler) {
        return support::fail("H.264 encoder: out of memory");
    }
    // Size and format must be set before `av_frame_get_buffer`, which allocates planes for exactly
    // these values.
    impl->frame->width = w;
    impl->frame->height = h;
    impl->frame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(impl->frame.get(), 0) < 0) {
        return support::fail("H.264 encoder: out of memory");
    }
    return H264Encoder(std::move(impl));
}

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;

support::Result<std::vector<std::uint8_t>> H264Encoder::encode(std::span<const std::uint8_t> rgba,
                                                               bool key_frame) {
    const auto& options = m_impl->options;
    // A 640×480 stream needs 640 × 480 × 4 = 1,228,800 bytes. Any other length is refused before
    // the frame is touched.
    if (rgba.size() != std::size_t{options.width} * options.height * 4) {
        return support::fail("H.264 encoder: picture size does not match the stream");
    }
    AVFrame* frame = m_impl->frame.get();
    // The encoder may still reference the previous picture's planes.
    if (av_frame_make_writable(frame) < 0) {
        return support::fail("H.264 encoder: out of memory");
    }
    // RGBA is one packed plane, so only the first pointer and stride are used. The stride is width
    // × 4 because rows carry no padding.
    const std::array<const std::uint8_t*, 4> source = {rgba.data(), nullptr, nullptr, nullptr};
    const std::array<int, 4> stride = {static_cast<int>(options.width * 4), 0, 0, 0};
    sws_scale(m_impl->scaler.get(), source.data(), stride.data(), 0, static_cast<int>(options.height),
              frame->data, frame->linesize);
    frame->pts = m_impl->next_pts++;
    // AV_PICTURE_TYPE_I requests a key frame. NONE lets the encoder decide, following `gop_size`.
    frame->pict_type = key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int status = avcodec_send_frame(m_impl->context.get(), frame);
    if (status < 0) {
        return support::fail("H.264 encoder: " + detail::error_text(status));
    }
    std::vector<std::uint8_t> unit;
    AVPacket* packet = m_impl->packet.get();
    // One picture can yield no packets or several. All of them are concatenated into one access
    // unit.
    while ((status = avcodec_receive_packet(m_impl->context.get(), packet)) >= 0) {
        unit.insert(unit.end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    // EAGAIN means the encoder wants more input, which is the normal end of draining. Any other
    // code is reported as a failure, and bytes already collected are discarded.
    if (status != AVERROR(EAGAIN)) {
        return support::fail("H.264 encoder: " + detail::error_text(status));
    }
    return unit;
}

} // namespace pemu_callstream::encoder
