// The queue of encoded frames between the UI thread and the decoder thread: every unit in
// order, and after an overflow a clean restart at the next key frame.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Patience.h"
#include "device/AccessUnitQueue.h"
#include "device/DeviceSession.h"
#include "device/KeyFrame.h"
#include "fixtures/TestSupport.h"
#include "platform/callstream/H264Decoder.h"
#include "platform/callstream/H264Encoder.h"
#include "platform/relay/TestPattern.h"

namespace {

using namespace remote::device;
using Offer = AccessUnitQueue::Offer;
using Units = std::vector<std::vector<std::uint8_t>>;
using pemu_ui::relay::DeviceEvent;

// Smallest units that look like a key frame (an IDR slice) and a predicted frame; the last
// byte tells them apart in the queue.
std::vector<std::uint8_t> key_unit(std::uint8_t marker) {
    return {0, 0, 0, 1, 0x65, marker};
}
std::vector<std::uint8_t> predicted_unit(std::uint8_t marker) {
    return {0, 0, 0, 1, 0x41, marker};
}

TEST(KeyFrame, FindsAnIdrSliceBehindAnyStartCode) {
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> bytes;
        bool key;
    };
    const Case cases[] = {
        {"IDR slice after a four-byte start code", {0, 0, 0, 1, 0x65, 0x88}, true},
        {"IDR slice after a three-byte start code", {0, 0, 1, 0x65}, true},
        {"IDR with another reference priority", {0, 0, 1, 0x25, 0x88}, true},
        {"parameter sets, then the IDR slice",
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 1, 0x65},
         true},
        {"predicted slice", {0, 0, 0, 1, 0x41, 0x9a}, false},
        {"parameter sets alone", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce}, false},
        {"0x65 inside a payload, not after a start code", {0, 0, 0, 1, 0x41, 0x65, 0, 1, 0x65}, false},
        {"start code at the very end", {0, 0, 0, 1, 0x41, 0x9a, 0, 0, 1}, false},
        {"no start code", {0x65, 0x65, 0x65}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_key_frame(c.bytes), c.key);
    }
}

TEST(AccessUnitQueue, KeepsEveryUnitInOrderUpToTheBound) {
    AccessUnitQueue queue;
    Units pushed;
    for (std::size_t i = 0; i < AccessUnitQueue::kMaxUnits; ++i) {
        auto unit = i == 0 ? key_unit(0) : predicted_unit(static_cast<std::uint8_t>(i));
        pushed.push_back(unit);
        ASSERT_EQ(queue.push(std::move(unit)), Offer::Queued) << i;
    }
    EXPECT_EQ(queue.take_all(), pushed);
    EXPECT_EQ(queue.size(), 0U);
    // Taking makes room for a whole bound again.
    for (std::size_t i = 0; i < AccessUnitQueue::kMaxUnits; ++i) {
        ASSERT_EQ(queue.push(predicted_unit(1)), Offer::Queued) << i;
    }
}

TEST(AccessUnitQueue, OverflowDiscardsUpToTheNextKeyFrame) {
    AccessUnitQueue queue;
    for (std::size_t i = 0; i < AccessUnitQueue::kMaxUnits; ++i) {
        ASSERT_EQ(queue.push(predicted_unit(1)), Offer::Queued);
    }
    EXPECT_EQ(queue.push(predicted_unit(2)), Offer::Overflowed);
    EXPECT_EQ(queue.size(), 0U);
    EXPECT_TRUE(queue.awaiting_key_frame());
    EXPECT_EQ(queue.push(predicted_unit(3)), Offer::Dropped);
    EXPECT_EQ(queue.push(predicted_unit(4)), Offer::Dropped);
    EXPECT_EQ(queue.push(key_unit(5)), Offer::Queued);
    EXPECT_FALSE(queue.awaiting_key_frame());
    EXPECT_EQ(queue.push(predicted_unit(6)), Offer::Queued);
    EXPECT_EQ(queue.take_all(), (Units{key_unit(5), predicted_unit(6)}));
}

TEST(AccessUnitQueue, AKeyFrameThatOverflowsStartsTheQueueAfresh) {
    AccessUnitQueue queue;
    for (std::size_t i = 0; i < AccessUnitQueue::kMaxUnits; ++i) {
        ASSERT_EQ(queue.push(predicted_unit(1)), Offer::Queued);
    }
    EXPECT_EQ(queue.push(key_unit(2)), Offer::Overflowed);
    EXPECT_FALSE(queue.awaiting_key_frame());
    EXPECT_EQ(queue.push(predicted_unit(3)), Offer::Queued);
    EXPECT_EQ(queue.take_all(), (Units{key_unit(2), predicted_unit(3)}));
}

TEST(AccessUnitQueue, BoundsTheBytesHeld) {
    AccessUnitQueue queue;
    auto big = key_unit(1);
    big.resize(AccessUnitQueue::kMaxBytes);
    EXPECT_EQ(queue.push(std::move(big)), Offer::Queued);
    EXPECT_EQ(queue.push(predicted_unit(2)), Offer::Overflowed);
    EXPECT_TRUE(queue.awaiting_key_frame());
    EXPECT_EQ(queue.size(), 0U);

    // A key frame that alone exceeds the bound cannot be kept either.
    auto bigger = key_unit(3);
    bigger.resize(AccessUnitQueue::kMaxBytes + 1);
    EXPECT_EQ(queue.push(std::move(bigger)), Offer::Overflowed);
    EXPECT_TRUE(queue.awaiting_key_frame());
    EXPECT_EQ(queue.size(), 0U);
}

// A stream of the loopback device's test pattern, really encoded, with key frames only where
// asked for.
Units encode_pattern(std::uint32_t width, std::uint32_t height, std::size_t count,
                     const std::vector<std::size_t>& key_frames) {
    auto encoder = pemu_callstream::encoder::H264Encoder::create(
        {.width = width, .height = height, .key_interval = 100000});
    EXPECT_TRUE(encoder.has_value()) << encoder.error();
    Units units;
    std::vector<std::uint8_t> picture;
    for (std::size_t i = 0; encoder && i < count; ++i) {
        pemu_ui::relay::TestPattern::render(i, width, height, picture);
        const bool key = std::find(key_frames.begin(), key_frames.end(), i) != key_frames.end();
        auto unit = encoder->encode(picture, key);
        EXPECT_TRUE(unit.has_value() && !unit->empty()) << i;
        units.push_back(unit ? std::move(*unit) : std::vector<std::uint8_t>{});
    }
    return units;
}

// The picture of every unit, decoded in order with nothing dropped.
std::vector<DecodedFrame> reference_pictures(const Units& units) {
    auto decoder = pemu_callstream::decoder::H264Decoder::create();
    EXPECT_TRUE(decoder.has_value()) << decoder.error();
    std::vector<DecodedFrame> pictures;
    for (const auto& unit : units) {
        auto picture = decoder ? decoder->decode(unit) : std::nullopt;
        EXPECT_TRUE(picture.has_value());
        pictures.push_back(picture ? std::move(*picture) : DecodedFrame{});
    }
    return pictures;
}

// The decoder falls so far behind that the queue overflows in the middle of a predicted run.
// The units up to the next key frame are discarded, and the session resumes there: each
// picture it shows afterwards is exactly the stream's own picture, never one decoded against
// a missing reference.
TEST(AccessUnitQueue, AfterAnOverflowTheStreamResumesCleanlyAtTheNextKeyFrame) {
    constexpr std::size_t kOverflow = AccessUnitQueue::kMaxUnits; // first unit that finds it full
    constexpr std::size_t kKey = kOverflow + 6;
    constexpr std::size_t kQueuedAfterKey = 3;
    constexpr std::size_t kFollowing = 4;
    constexpr std::size_t kCount = kKey + 1 + kQueuedAfterKey + kFollowing;
    const Units units = encode_pattern(96, 64, kCount, {0, kKey});
    ASSERT_EQ(units.size(), kCount);
    ASSERT_TRUE(is_key_frame(units[0]));
    ASSERT_FALSE(is_key_frame(units[kKey - 1]));
    ASSERT_TRUE(is_key_frame(units[kKey]));
    const auto expected = reference_pictures(units);

    // The decoder thread does not run yet: every unit up to kKey + kQueuedAfterKey arrives
    // while it is "busy".
    auto [sender, receiver] = support::make_channel<WakeToken>(1);
    DecoderShared shared;
    std::optional<DeviceSession> session(std::in_place, 1, DecoderLink{shared, std::move(sender)});
    for (std::size_t i = 0; i <= kKey + kQueuedAfterKey; ++i) {
        session->apply_event({1, DeviceEvent::Frame{units[i]}});
    }
    EXPECT_EQ(shared.frames.size(), 1 + kQueuedAfterKey);

    std::thread decoder(run_decoder_loop, std::move(receiver), shared, h264_decoder_factory());
    const auto next_picture = [&]() -> std::optional<DecodedFrame> {
        std::optional<DecodedFrame> picture;
        EXPECT_TRUE(test_support::wait_until([&] { return (picture = session->take_picture()).has_value(); },
                                             device_test::kPatience));
        return picture;
    };
    // The backlog is decoded in one go, and only its newest picture reaches the view.
    auto picture = next_picture();
    ASSERT_TRUE(picture.has_value());
    EXPECT_TRUE(*picture == expected[kKey + kQueuedAfterKey]);
    for (std::size_t i = kKey + kQueuedAfterKey + 1; i < kCount; ++i) {
        SCOPED_TRACE(i);
        session->apply_event({1, DeviceEvent::Frame{units[i]}});
        picture = next_picture();
        ASSERT_TRUE(picture.has_value());
        EXPECT_TRUE(*picture == expected[i]);
    }
    EXPECT_TRUE(session->decoder_running());
    session.reset();
    decoder.join();
    EXPECT_FALSE(shared.running->load());
}

} // namespace
