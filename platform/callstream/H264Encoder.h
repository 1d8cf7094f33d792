#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "support/Result.h"

namespace pemu_callstream::encoder {

/// Encodes RGBA pictures into an H.264 stream for a live screen: one access unit in Annex B
/// form per picture, no B-frames and no look-ahead, parameter sets repeated before every key
/// frame so a viewer can join at any key frame. The sending side of a device stream, and
/// the source of real streams for the loopback device, tests and benchmarks.
/// One thread at a time.
class H264Encoder {
  public:
    static constexpr std::uint32_t kMaxDimension = 8192;

    struct Options {
        std::uint32_t width = 0;  ///< even, 2 .. kMaxDimension
        std::uint32_t height = 0; ///< even, 2 .. kMaxDimension
        int frame_rate = 30;
        int key_interval = 60; ///< pictures between key frames
        int quality = 20;      ///< constant rate factor: lower is better, 0 .. 51
        int threads = 1;
    };

    /// Fails when the options are out of range or no H.264 encoder is available.
    [[nodiscard]] static support::Result<H264Encoder> create(const Options& options);

    H264Encoder(H264Encoder&&) noexcept;
    H264Encoder& operator=(H264Encoder&&) noexcept;
    ~H264Encoder();

    /// Encodes one picture of exactly width × height × 4 bytes (RGBA, rows top to bottom).
    /// `key_frame` forces a key frame. Returns the access unit, which is empty only if the
    /// encoder held the picture back.
    [[nodiscard]] support::Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> rgba,
                                                                    bool key_frame = false);

  private:
    struct Impl;
    explicit H264Encoder(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

} // namespace pemu_callstream::encoder
