#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/ScreenPicture.h"
#include "platform/callstream/H264Encoder.h"
#include "support/Result.h"

namespace remote::host {

/// Turns captured screens into a live H.264 stream: one access unit per changed screen, no
/// B-frames and no look-ahead, so each change leaves at once. A key frame starts the stream,
/// follows a size change or a request (a new peer, a lost frame), and repeats every
/// `key_refresh` even on a still screen so a decoder that joined late or lost data recovers;
/// otherwise an unchanged screen is not encoded at all. Odd screen sides lose their last row or
/// column, since the stream's sides must be even. One thread at a time.
class StreamEncoder {
  public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::chrono::milliseconds key_refresh{3000};
        int quality = 23; ///< constant rate factor, 0 .. 51
        int threads = 2;
    };

    StreamEncoder() : StreamEncoder(Options{}) {}
    explicit StreamEncoder(const Options& options) : m_options(options) {}

    /// Makes the next encoded picture a key frame.
    void request_key_frame() { m_key_requested = true; }

    /// Encodes `picture` when it `changed`, a key frame is due or was requested; nothing when
    /// the picture can be skipped. Fails when the encoder cannot be made or refuses the picture.
    [[nodiscard]] support::Result<std::optional<std::vector<std::uint8_t>>>
    encode(const ScreenPicture& picture, bool changed, Clock::time_point now);

    /// The sides of the stream now, after the even cut; zero before the first picture.
    [[nodiscard]] std::uint32_t width() const { return m_width; }
    [[nodiscard]] std::uint32_t height() const { return m_height; }

    /// Whether an Annex B access unit holds an IDR slice, where a decoder can start.
    [[nodiscard]] static bool is_key_frame(std::span<const std::uint8_t> unit);

  private:
    support::Result<void> reopen(std::uint32_t width, std::uint32_t height);
    void convert(const ScreenPicture& picture);

    Options m_options;
    std::optional<pemu_callstream::encoder::H264Encoder> m_encoder;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    bool m_key_requested = true;
    Clock::time_point m_last_key{};
    std::vector<std::uint8_t> m_rgba;
};

} // namespace remote::host
