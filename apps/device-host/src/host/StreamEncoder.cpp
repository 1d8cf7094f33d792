#include "host/StreamEncoder.h"

#include <algorithm>

namespace remote::host {

namespace {

using pemu_callstream::encoder::H264Encoder;

/// Nominal picture rate given to the encoder for its rate control; pictures really come when
/// the screen changes.
constexpr int kNominalRate = 30;
/// The encoder's own key interval, beyond anything `key_refresh` allows: key frames are ours.
constexpr int kEncoderKeyInterval = 100000;
constexpr std::uint8_t kNalTypeIdr = 5;

} // namespace

support::Result<void> StreamEncoder::reopen(std::uint32_t width, std::uint32_t height) {
    m_encoder.reset();
    H264Encoder::Options options;
    options.width = width;
    options.height = height;
    options.frame_rate = kNominalRate;
    options.key_interval = kEncoderKeyInterval;
    options.quality = m_options.quality;
    options.threads = m_options.threads;
    auto encoder = H264Encoder::create(options);
    if (!encoder) {
        return support::fail(encoder.error());
    }
    m_encoder.emplace(std::move(*encoder));
    m_width = width;
    m_height = height;
    m_rgba.assign(std::size_t{width} * height * 4, 0);
    m_key_requested = true;
    return {};
}

void StreamEncoder::convert(const ScreenPicture& picture) {
    // The screen's words are blue, green, red, unused; the encoder takes red, green, blue, alpha.
    std::uint8_t* out = m_rgba.data();
    for (std::uint32_t y = 0; y < m_height; ++y) {
        const std::uint8_t* in = picture.pixels.data() + std::size_t{y} * picture.stride;
        for (std::uint32_t x = 0; x < m_width; ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 0xff;
        }
    }
}

support::Result<std::optional<std::vector<std::uint8_t>>>
StreamEncoder::encode(const ScreenPicture& picture, bool changed, Clock::time_point now) {
    const std::uint32_t width = picture.width & ~1U;
    const std::uint32_t height = picture.height & ~1U;
    if (width < 2 || height < 2 || picture.stride < std::size_t{picture.width} * 4 ||
        picture.pixels.size() < picture.stride * picture.height) {
        return support::fail("the screen picture is smaller than its size says");
    }
    if (!m_encoder || width != m_width || height != m_height) {
        if (auto opened = reopen(width, height); !opened) {
            return support::fail(opened.error());
        }
    }
    const bool key = m_key_requested || now - m_last_key >= m_options.key_refresh;
    if (!changed && !key) {
        return std::optional<std::vector<std::uint8_t>>();
    }
    convert(picture);
    auto unit = m_encoder->encode(m_rgba, key);
    if (!unit) {
        return support::fail(unit.error());
    }
    if (key) {
        m_key_requested = false;
        m_last_key = now;
    }
    return std::optional<std::vector<std::uint8_t>>(std::move(*unit));
}

bool StreamEncoder::is_key_frame(std::span<const std::uint8_t> unit) {
    // Every NAL unit follows a 00 00 01 start code (a four-byte code ends the same way).
    for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1f) == kNalTypeIdr) {
            return true;
        }
    }
    return false;
}

} // namespace remote::host
