#pragma once

// Owning handles for the FFmpeg objects this library uses. FFmpeg's release functions take
// a pointer to the pointer, so each gets a small adapter for support::CHandle.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <string>

#include "support/CDeleter.h"

namespace pemu_callstream::detail {

inline void free_codec_context(AVCodecContext* context) {
    avcodec_free_context(&context);
}
inline void free_frame(AVFrame* frame) {
    av_frame_free(&frame);
}
inline void free_packet(AVPacket* packet) {
    av_packet_free(&packet);
}
inline void free_parser(AVCodecParserContext* parser) {
    av_parser_close(parser);
}

using CodecContextPtr = support::CHandle<AVCodecContext, &free_codec_context>;
using FramePtr = support::CHandle<AVFrame, &free_frame>;
using PacketPtr = support::CHandle<AVPacket, &free_packet>;
using SwsContextPtr = support::CHandle<SwsContext, &sws_freeContext>;
using ParserPtr = support::CHandle<AVCodecParserContext, &free_parser>;

/// Silences FFmpeg's own console messages (encoder statistics, complaints about broken
/// slices) once per process: a device stream's damage is handled, not reported. Thread-safe.
void quiet_ffmpeg_logs();

/// FFmpeg's text for an error code.
std::string error_text(int code);

} // namespace pemu_callstream::detail
