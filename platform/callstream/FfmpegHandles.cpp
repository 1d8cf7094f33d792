/*
 * One-time FFmpeg log silencing, and error codes turned into text.
 */
#include "platform/callstream/FfmpegHandles.h"

#include <string>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace pemu_callstream::detail {

void quiet_ffmpeg_logs() {
    // A static local's initialiser runs exactly once, even with concurrent first callers.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_FATAL);
        return true;
    }();
    (void)quiet;
}

std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace pemu_callstream::detail
