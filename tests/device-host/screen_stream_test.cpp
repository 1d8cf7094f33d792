/*
 * Exercises the path from an Xvfb screen to a decoded picture. ScreenCapture reports damage
 * through take_changes and returns the screen from grab. StreamEncoder turns that picture into an
 * H.264 unit or into nothing, and H264Decoder turns the unit back into four-byte pixels for colour
 * checks. The fixture keeps the last unit so tests can ask StreamEncoder::is_key_frame about it,
 * and tests pass chosen time points to encode to check when an unchanged screen still yields a key
 * frame.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "device-host/XDisplayProbe.h"
#include "fixtures/TestSupport.h"
#include "fixtures/Xvfb.h"
#include "host/ScreenCapture.h"
#include "host/StreamEncoder.h"
#include "platform/callstream/H264Decoder.h"

namespace remote::host {
namespace {

using device_host_test::fill_root;
using pemu_callstream::decoder::DecodedFrame;
using pemu_callstream::decoder::H264Decoder;
using Clock = StreamEncoder::Clock;

constexpr auto kPatience = std::chrono::seconds(30);
/// H.264 at this quality keeps a flat colour within a few steps of each channel.
constexpr int kColourTolerance = 6;

bool near_colour(const DecodedFrame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
    // Pixels are four bytes each, stored row by row with the width as stride: for (160,120) on a
    // 320-wide frame the offset is (120*320+160)*4 = 154240.
    const std::uint8_t* p = frame.pixels.data() + (std::size_t{y} * frame.width + x) * 4;
    // Splits 0xRRGGBB into channels, so 0x2080c0 gives 0x20, 0x80 and 0xc0, compared in that order
    // with the pixel's first three bytes.
    const int want[3] = {static_cast<int>(rgb >> 16 & 0xff), static_cast<int>(rgb >> 8 & 0xff),
                         static_cast<int>(rgb & 0xff)};
    for (int i = 0; i < 3; ++i) {
        if (std::abs(p[i] - want[i]) > kColourTolerance) {
            return false;
        }
    }
    return true;
}

class ScreenStream : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        m_xvfb = test_support::Xvfb::start({320, 240}, &why);
        ASSERT_TRUE(m_xvfb) << why;
        auto capture = ScreenCapture::create(m_xvfb->display());
        ASSERT_TRUE(capture.has_value()) << capture.error();
        m_capture.emplace(std::move(*capture));
        auto decoder = H264Decoder::create();
        ASSERT_TRUE(decoder.has_value()) << decoder.error();
        m_decoder.emplace(std::move(*decoder));
    }

    /// Waits for the capture to report a change, then encodes and decodes the screen.
    std::optional<DecodedFrame> next_change() {
        bool changed = false;
        // The assignment keeps the result of the last poll, so changed is false only when no poll
        // before the timeout found damage.
        test_support::wait_until([&] { return changed = m_capture->take_changes(); }, kPatience);
        if (!changed) {
            return std::nullopt;
        }
        return encode_and_decode(true);
    }

    // now defaults to the real clock; tests pass later time points to drive the encoder's
    // key-frame timing without sleeping.
    std::optional<DecodedFrame> encode_and_decode(bool changed, Clock::time_point now = Clock::now()) {
        auto picture = m_capture->grab();
        EXPECT_TRUE(picture.has_value()) << picture.error();
        if (!picture) {
            return std::nullopt;
        }
        auto unit = m_encoder.encode(*picture, changed, now);
        EXPECT_TRUE(unit.has_value()) << unit.error();
        // The outer value fails on an encoder error. An empty inner value means the encoder sent
        // nothing, and m_last_unit is then left untouched, which the still-screen test relies on
        // after clearing it.
        if (!unit || !unit->has_value()) {
            return std::nullopt;
        }
        // Kept so that is_key_frame can inspect the unit after it is decoded.
        m_last_unit = **unit;
        return m_decoder->decode(m_last_unit);
    }

    std::unique_ptr<test_support::Xvfb> m_xvfb;
    std::optional<ScreenCapture> m_capture;
    std::optional<H264Decoder> m_decoder;
    StreamEncoder m_encoder;
    std::vector<std::uint8_t> m_last_unit;
};

TEST_F(ScreenStream, DecodedPictureShowsTheRootColourAndFollowsItsChanges) {
    constexpr std::uint32_t kColours[] = {0x2080c0, 0xe03010, 0x10d050};
    bool first = true;
    for (const std::uint32_t colour : kColours) {
        SCOPED_TRACE(colour);
        ASSERT_TRUE(fill_root(m_xvfb->display(), colour));
        // Damage may arrive before the fill is complete; take changes until the colour shows.
        std::optional<DecodedFrame> frame;
        // Each poll waits for fresh damage itself, so a fill reported in several pieces is
        // followed until the centre pixel shows the new colour.
        const bool seen = test_support::wait_until(
            [&] {
                frame = next_change();
                return frame && near_colour(*frame, 160, 120, colour);
            },
            kPatience);
        ASSERT_TRUE(seen);
        EXPECT_EQ(frame->width, 320U);
        EXPECT_EQ(frame->height, 240U);
        // The opposite corners show that the whole 320 by 240 frame took the colour, not just the
        // centre.
        EXPECT_TRUE(near_colour(*frame, 0, 0, colour));
        EXPECT_TRUE(near_colour(*frame, 319, 239, colour));
        // The stream opens with a key frame; later changes are not key frames.
        EXPECT_EQ(StreamEncoder::is_key_frame(m_last_unit), first);
        first = false;
    }
}

TEST_F(ScreenStream, StillScreenSendsNothingButTimelyAndRequestedKeyFrames) {
    ASSERT_TRUE(fill_root(m_xvfb->display(), 0x404040));
    ASSERT_TRUE(next_change());
    // Drain the fill's damage, then the screen is still.
    test_support::wait_until([&] { return !m_capture->take_changes(); }, kPatience);
    const auto start = Clock::now();
    m_last_unit.clear();
    // Nothing changed and no key frame is due 100 ms after start, so encode yields nothing and
    // m_last_unit stays empty.
    EXPECT_FALSE(encode_and_decode(false, start + std::chrono::milliseconds(100)));
    EXPECT_TRUE(m_last_unit.empty());

    m_last_unit.clear();
    // The request forces a key frame even though the screen did not change.
    m_encoder.request_key_frame();
    ASSERT_TRUE(encode_and_decode(false, start + std::chrono::milliseconds(200)));
    EXPECT_TRUE(StreamEncoder::is_key_frame(m_last_unit));

    m_last_unit.clear();
    // The previous frame used up the request, so another unchanged frame yields nothing again.
    EXPECT_FALSE(encode_and_decode(false, start + std::chrono::milliseconds(300)));
    EXPECT_TRUE(m_last_unit.empty());
    // A key frame is due once the refresh interval has passed since the last one.
    ASSERT_TRUE(encode_and_decode(false, start + StreamEncoder::Options{}.key_refresh + std::chrono::seconds(1)));
    EXPECT_TRUE(StreamEncoder::is_key_frame(m_last_unit));
}

TEST(StreamEncoderKeyFrames, FindsIdrSlicesOnly) {
    struct Case {
        std::vector<std::uint8_t> unit;
        bool key;
    };
    // Units use three- and four-byte start codes. The first two, where a start code is followed by
    // 0x65, are key frames. The rest are not: 0x65 only mid-unit, a start code that ends the unit,
    // and an empty unit.
    const Case cases[] = {
        {{0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 3}, true},
        {{0, 0, 1, 0x65}, true},
        {{0, 0, 0, 1, 0x41, 5, 0x65}, false},
        {{0, 0, 1}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamEncoder::is_key_frame(c.unit), c.key);
    }
}

} // namespace
} // namespace remote::host
