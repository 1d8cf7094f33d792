#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/callstream/H264Decoder.h"
#include "fixtures/TestSupport.h"
#include "platform/relay/DeviceEvent.h"
#include "platform/relay/LoopbackDevice.h"
#include "platform/relay/RelayPump.h"
#include "platform/relay/RequestEndpoint.h"
#include "platform/relay/TestPattern.h"

namespace {

using namespace pemu_ui::relay;
using pemu_callstream::decoder::DecodedFrame;
using pemu_callstream::decoder::H264Decoder;

// How long a wait on the device's worker may take before the test counts it as failed. Only
// a failure limit: the waits end as soon as what they wait for happens, and under sanitizers
// on a loaded machine that may take far longer than the frame rate suggests.
constexpr auto kPatience = std::chrono::seconds(60);

DeviceRequest open_request(std::uint64_t id) {
    return {DeviceRequest::Open{LoopbackDevice::endpoint(), id}};
}
DeviceRequest input_request(std::uint64_t id, DeviceInput input) {
    return {DeviceRequest::Input{input, id}};
}
DeviceRequest close_request(std::uint64_t id) {
    return {DeviceRequest::Close{id}};
}

TEST(RequestEndpoint, DrainTakesEverythingInOrderAndBoundsOnlyInput) {
    RequestEndpoint endpoint;
    EXPECT_TRUE(endpoint.queue(open_request(1)));
    EXPECT_TRUE(endpoint.queue(input_request(1, DeviceInput::key(true, 30))));
    EXPECT_TRUE(endpoint.queue(close_request(1)));
    const auto first = endpoint.drain();
    ASSERT_EQ(first.size(), 3U);
    EXPECT_EQ(first[0], open_request(1));
    EXPECT_EQ(first[1], input_request(1, DeviceInput::key(true, 30)));
    EXPECT_EQ(first[2], close_request(1));
    EXPECT_TRUE(endpoint.drain().empty());

    for (std::size_t i = 0; i < RequestEndpoint::kMaxQueuedRequests; ++i) {
        ASSERT_TRUE(endpoint.queue(input_request(2, DeviceInput::motion(double(i), 0))));
    }
    EXPECT_FALSE(endpoint.queue(input_request(2, DeviceInput::motion(-1, 0))));
    EXPECT_TRUE(endpoint.queue(close_request(2)));
    const auto full = endpoint.drain();
    ASSERT_EQ(full.size(), RequestEndpoint::kMaxQueuedRequests + 1);
    EXPECT_EQ(full.back(), close_request(2));
    EXPECT_TRUE(endpoint.queue(input_request(2, DeviceInput::motion(0, 0))));
}

TEST(DisconnectReason, FixedReasonsHaveTheirSentences) {
    constexpr struct {
        DisconnectReason::Kind kind;
        const char* text;
    } kCases[] = {
        {DisconnectReason::Kind::TargetRevoked, "Target revoked workspace control"},
        {DisconnectReason::Kind::TargetDisconnected, "Target disconnected"},
        {DisconnectReason::Kind::RelayDisconnected, "Encrypted relay disconnected"},
        {DisconnectReason::Kind::ControlClosed, "Workspace control closed"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DisconnectReason::of(c.kind).text(), c.text);
    }
    EXPECT_EQ(DisconnectReason::other("Device went to sleep").text(), "Device went to sleep");
}

// Pumps until `done` holds (failing after kPatience); collects every delivered event.
class LoopbackFixture : public ::testing::Test {
  protected:
    void pump() {
        pump_relay(endpoint, device, [&](DeviceEvent&& event) { events.push_back(std::move(event)); });
    }
    bool pump_until(const std::function<bool()>& done) {
        return test_support::wait_until(
            [&] {
                pump();
                return done();
            },
            kPatience);
    }
    std::size_t count_frames(std::uint64_t id) const {
        std::size_t n = 0;
        for (const auto& event : events) {
            n += event.session_id == id && std::holds_alternative<DeviceEvent::Frame>(event.value);
        }
        return n;
    }

    LoopbackDevice::Options options{.width = 320, .height = 200, .frame_rate = 60, .key_interval = 30};
    RequestEndpoint endpoint;
    LoopbackDevice device{options};
    std::vector<DeviceEvent> events;
};

// The bar under column x of a picture w wide, sampled in the top rows, away from the square.
void expect_bars(const DecodedFrame& frame) {
    for (int bar = 0; bar < TestPattern::kBars; ++bar) {
        SCOPED_TRACE(bar);
        const std::uint32_t x = (2 * bar + 1) * frame.width / (2 * TestPattern::kBars);
        const std::uint8_t* p = &frame.pixels[(std::size_t{10} * frame.width + x) * 4];
        const auto& c = TestPattern::kBarColours[bar];
        EXPECT_NEAR(p[0], c.r, 12);
        EXPECT_NEAR(p[1], c.g, 12);
        EXPECT_NEAR(p[2], c.b, 12);
    }
}

// The left edge of the grey square along the middle row, found by scanning.
std::uint32_t square_left(const DecodedFrame& frame) {
    const std::uint32_t y = frame.height / 2;
    for (std::uint32_t x = 0; x + 2 < frame.width; ++x) {
        bool grey = true;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint8_t* p = &frame.pixels[(std::size_t{y} * frame.width + x + k) * 4];
            grey =
                grey && std::abs(p[0] - 128) < 16 && std::abs(p[1] - 128) < 16 && std::abs(p[2] - 128) < 16;
        }
        if (grey) {
            return x;
        }
    }
    return frame.width;
}

TEST_F(LoopbackFixture, OpenAnswersWaitingThenConnectedThenAMovingPicture) {
    endpoint.queue(open_request(7));
    ASSERT_TRUE(pump_until([&] { return count_frames(7) >= 6; }));
    ASSERT_GE(events.size(), 8U);
    EXPECT_EQ(events[0], (DeviceEvent{7, DeviceEvent::Waiting{}}));
    EXPECT_EQ(events[1], (DeviceEvent{7, DeviceEvent::Connected{320, 200}}));

    auto decoder = H264Decoder::create();
    ASSERT_TRUE(decoder.has_value()) << decoder.error();
    std::vector<std::uint32_t> lefts;
    for (std::size_t i = 2; i < events.size(); ++i) {
        const auto* frame = std::get_if<DeviceEvent::Frame>(&events[i].value);
        ASSERT_NE(frame, nullptr);
        auto picture = decoder->decode(frame->bytes);
        ASSERT_TRUE(picture.has_value()) << "frame " << i - 2;
        ASSERT_EQ(picture->width, 320U);
        ASSERT_EQ(picture->height, 200U);
        if (i == 2) {
            expect_bars(*picture);
        }
        lefts.push_back(square_left(*picture));
    }
    for (std::size_t i = 0; i < lefts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(lefts[i], TestPattern::square_left(i, 320, 200), 2);
    }
}

TEST_F(LoopbackFixture, RecordsInputAndStopsOnClose) {
    endpoint.queue(open_request(1));
    endpoint.queue(open_request(2));
    endpoint.queue(input_request(1, DeviceInput::press_hint()));
    endpoint.queue(input_request(1, DeviceInput::button(true, kButtonLeft)));
    endpoint.queue(input_request(2, DeviceInput::key(false, 30)));
    ASSERT_TRUE(pump_until([&] { return count_frames(1) >= 2 && count_frames(2) >= 2; }));
    const std::vector<LoopbackDevice::RecordedInput> expected = {{1, DeviceInput::press_hint()},
                                                                 {1, DeviceInput::button(true, kButtonLeft)},
                                                                 {2, DeviceInput::key(false, 30)}};
    EXPECT_EQ(device.received_inputs(), expected);

    // The round that carries the close still delivers frames made before it; after that
    // round, a frame in the encoder at the time is dropped and no new one is made.
    endpoint.queue(close_request(1));
    pump_relay(endpoint, device, [](DeviceEvent&&) {});
    EXPECT_EQ(device.open_sessions(), 1U);
    events.clear();
    ASSERT_TRUE(pump_until([&] { return count_frames(2) >= 5; }));
    EXPECT_EQ(count_frames(1), 0U);
}

TEST_F(LoopbackFixture, WaitsForASlowApplicationInsteadOfQueueing) {
    endpoint.queue(open_request(3));
    pump();
    // Nobody pumps now. Once a frame falls due with a full backlog, the device holds it back
    // rather than queueing it, and keeps doing so until the application takes its events.
    ASSERT_TRUE(test_support::wait_until([&] { return device.holding_back_frames(); }, kPatience));
    events.clear();
    pump();
    EXPECT_EQ(count_frames(3), LoopbackDevice::kMaxPendingFrames);
    EXPECT_FALSE(device.holding_back_frames());
    // Taking the backlog lets the stream go on.
    events.clear();
    ASSERT_TRUE(pump_until([&] { return count_frames(3) > 0; }));
}

TEST(LoopbackDevice, WakeHookRunsWhenEventsAreReady) {
    LoopbackDevice device;
    // Shared, not captured by reference: the worker may still hold a copy of the hook.
    auto wakes = std::make_shared<std::atomic<int>>(0);
    device.set_event_wake([wakes] { ++*wakes; });
    RequestEndpoint endpoint;
    endpoint.queue(open_request(9));
    pump_relay(endpoint, device, [](DeviceEvent&&) {});
    EXPECT_TRUE(test_support::wait_until([&] { return wakes->load() >= 2; }, kPatience));
    device.set_event_wake(nullptr);
}

} // namespace
