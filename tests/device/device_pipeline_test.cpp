// The whole device road with real H.264: the loopback device streams its test picture through
// the relay pump into a session, whose decoder thread decodes it for the view.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

#include "Patience.h"
#include "device/DeviceSession.h"
#include "device/PngFile.h"
#include "fixtures/TestSupport.h"
#include "platform/callstream/H264Decoder.h"
#include "platform/relay/LoopbackDevice.h"
#include "platform/relay/RelayPump.h"
#include "platform/relay/TestPattern.h"

namespace {

using namespace remote::device;
using pemu_ui::relay::DeviceEvent;
using pemu_ui::relay::DeviceInput;
using pemu_ui::relay::LoopbackDevice;
using pemu_ui::relay::RequestEndpoint;
using pemu_ui::relay::TestPattern;
using pemu_callstream::decoder::H264Decoder;

// The left edge of the test pattern's grey square along the middle row, found by scanning.
std::uint32_t square_left(const DecodedFrame& frame) {
    // Scans the middle row left to right for the first three neighbouring pixels whose first three
    // bytes all lie within 16 of 128. Pixels are 4 bytes each, and x + 2 < width keeps the third
    // pixel inside the row. The width is returned when no grey run exists.
    const std::uint32_t y = frame.height / 2;
    for (std::uint32_t x = 0; x + 2 < frame.width; ++x) {
        bool grey = true;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint8_t* p = &frame.pixels[(std::size_t{y} * frame.width + x + k) * 4];
            grey = grey && std::abs(p[0] - 128) < 16 && std::abs(p[1] - 128) < 16 && std::abs(p[2] - 128) < 16;
        }
        if (grey) {
            return x;
        }
    }
    return frame.width;
}

// pump() carries queued requests to the loopback device and hands every event it produces to the
// session; while no session is set, events are dropped.
class PipelineFixture : public ::testing::Test {
  protected:
    void pump() {
        pemu_ui::relay::pump_relay(requests, device, [&](DeviceEvent&& event) {
            if (session) {
                session->apply_event(std::move(event));
            }
        });
    }

    RequestEndpoint requests;
    LoopbackDevice device{LoopbackDevice::Options{.width = 320, .height = 200, .frame_rate = 60}};
    SessionIdCounter ids;
    std::optional<DeviceSession> session;
};

TEST_F(PipelineFixture, LoopbackPictureReachesTheViewAndInputReachesTheDevice) {
    auto opened = DeviceSession::open(LoopbackDevice::endpoint().to_string(), ids, requests);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    session.emplace(std::move(*opened));

    // Pumps until a picture has been taken and the status reads Connected. The last picture taken
    // is kept, because a later pass may bring no new one.
    std::optional<DecodedFrame> picture;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            pump();
            if (auto taken = session->take_picture()) {
                picture = std::move(taken);
            }
            return picture.has_value() && session->status().kind == support::WorkerStatus::Kind::Connected;
        },
        device_test::kPatience));
    EXPECT_EQ(session->frame_size(), (FrameSize{320, 200}));
    ASSERT_EQ(picture->width, 320U);
    ASSERT_EQ(picture->height, 200U);
    // Samples row 8 at x = (2 bar + 1) times 20, the middle of a 40-pixel column: bar 0 at 20, bar
    // 1 at 60. A tolerance of 12 allows for lossy H.264.
    for (int bar = 0; bar < TestPattern::kBars; ++bar) {
        SCOPED_TRACE(bar);
        const std::uint32_t x = (2 * bar + 1) * 320 / 16;
        const std::uint8_t* p = &picture->pixels[(std::size_t{8} * 320 + x) * 4];
        EXPECT_NEAR(p[0], TestPattern::kBarColours[bar].r, 12);
        EXPECT_NEAR(p[1], TestPattern::kBarColours[bar].g, 12);
        EXPECT_NEAR(p[2], TestPattern::kBarColours[bar].b, 12);
    }

    // The view drew the picture at half size; a click in its middle is the device's middle.
    session->set_picture_rect(PictureRect{0, 0, 160, 100});
    // (80, 50) in a 160 by 100 rectangle scales by 2 to the device's (160, 100).
    ASSERT_TRUE(session->pointer_moved({80, 50}, requests));
    session->pointer_button(pemu_ui::PointerButton::Primary, pemu_ui::ButtonState::Pressed, requests);
    session->pointer_button(pemu_ui::PointerButton::Primary, pemu_ui::ButtonState::Released, requests);
    pemu_ui::KeyEvent key;
    key.code = "KeyA";
    session->key_event(key, false, requests);
    // Inputs and the Close reach the device only through the pump, so the recorded inputs and the
    // open-session count are read after it.
    session->close(requests);
    pump();

    const auto id = session->session_id();
    // Every recorded input is tagged with the session's id and must arrive in the order it was
    // sent.
    const std::vector<LoopbackDevice::RecordedInput> expected = {
        {id, DeviceInput::motion(160, 100)},  {id, DeviceInput::press_hint()},
        {id, DeviceInput::button(true, 272)}, {id, DeviceInput::button(false, 272)},
        {id, DeviceInput::key(true, 30)},
    };
    EXPECT_EQ(device.received_inputs(), expected);
    EXPECT_EQ(device.open_sessions(), 0U);
    session.reset();
}

// Each Frame event is one access unit of a predicted stream, so a burst delivered in one pump
// must be decoded unit by unit: the view ends on exactly the picture a decoder fed the whole
// stream gives, and whatever it shows on the way is one of that stream's pictures, in order.
TEST_F(PipelineFixture, ABurstOfFramesInOnePumpEndsOnTheStreamsExactPicture) {
    auto opened = DeviceSession::open(LoopbackDevice::endpoint().to_string(), ids, requests);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    session.emplace(std::move(*opened));
    pump(); // carries the Open
    // The first pump only sends Open. Waiting until the device has sent at least kMaxPendingFrames
    // means the next single pump delivers a burst of that many Frame events.
    ASSERT_TRUE(test_support::wait_until(
        [&] { return device.frames_sent() >= LoopbackDevice::kMaxPendingFrames; }, device_test::kPatience));

    std::vector<std::vector<std::uint8_t>> units;
    // Records each Frame's bytes while still applying every event, so units holds exactly what the
    // session's queue was given.
    pemu_ui::relay::pump_relay(requests, device, [&](DeviceEvent&& event) {
        if (const auto* frame = std::get_if<DeviceEvent::Frame>(&event.value)) {
            units.push_back(frame->bytes);
        }
        session->apply_event(std::move(event));
    });
    ASSERT_GE(units.size(), LoopbackDevice::kMaxPendingFrames);

    // A separate decoder fed every unit in order gives the reference picture for each index.
    auto reference = H264Decoder::create();
    ASSERT_TRUE(reference.has_value()) << reference.error();
    std::vector<DecodedFrame> expected;
    for (const auto& unit : units) {
        auto picture = reference->decode(unit);
        ASSERT_TRUE(picture.has_value());
        expected.push_back(std::move(*picture));
    }
    // Checks the reference itself: the last decoded picture shows the grey square within 2 pixels
    // of where the pattern puts it for frame units.size() - 1.
    EXPECT_NEAR(square_left(expected.back()), TestPattern::square_left(units.size() - 1, 320, 200), 2);

    // Index into `expected` of every picture the view took; expected.size() for a stranger.
    std::vector<std::size_t> shown;
    // A picture not found in expected gets index expected.size(), which also ends the wait. This
    // lets the checks below tell a stranger apart from a picture that never came.
    const bool ended = test_support::wait_until(
        [&] {
            if (auto picture = session->take_picture()) {
                shown.push_back(static_cast<std::size_t>(
                    std::find(expected.begin(), expected.end(), *picture) - expected.begin()));
            }
            return !shown.empty() && shown.back() + 1 >= expected.size();
        },
        device_test::kPatience);
    ASSERT_TRUE(ended) << "no picture arrived";
    EXPECT_EQ(shown.back(), expected.size() - 1) << "the view showed a picture the stream does not have";
    // Sorted with no adjacent equals means the shown indices strictly increase: pictures appear in
    // stream order, each at most once.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << "a picture was shown twice";
}

TEST_F(PipelineFixture, EventsOfAReplacedSessionAreIgnored) {
    auto first = DeviceSession::open(LoopbackDevice::endpoint().to_string(), ids, requests);
    ASSERT_TRUE(first.has_value());
    // Replaced without a disconnect: no Close, the old session's events keep coming.
    auto second = DeviceSession::open(LoopbackDevice::endpoint().to_string(), ids, requests);
    ASSERT_TRUE(second.has_value());
    session.emplace(std::move(*second));
    // Assigning a failure destroys the first session without queueing a Close, so the device keeps
    // streaming for id 1. apply_event returns false for those events, and the wait needs at least
    // three of them plus a picture for session 2.
    first = support::fail("dropped");
    std::size_t old_events = 0;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            pemu_ui::relay::pump_relay(requests, device, [&](DeviceEvent&& event) {
                old_events += !session->apply_event(std::move(event));
            });
            return old_events >= 3 && session->take_picture().has_value();
        },
        device_test::kPatience));
    EXPECT_EQ(session->session_id(), 2U);
    EXPECT_EQ(session->status(), support::WorkerStatus::connected());
}

TEST(PngFile, WritesThePictureCairoReadsBack) {
    test_support::TempDir dir;
    DecodedFrame picture{{}, 3, 2};
    const std::uint8_t pixels[] = {255, 0,  0,  255, 0,   255, 0,  255, 0, 0, 255, 255,
                                   10,  20, 30, 255, 200, 100, 50, 255, 0, 0, 0,   255};
    picture.pixels.assign(std::begin(pixels), std::end(pixels));
    const auto path = dir.file("picture.png");
    ASSERT_TRUE(write_png(picture, path).has_value());

    cairo_surface_t* read = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(read), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(read), 3);
    ASSERT_EQ(cairo_image_surface_get_height(read), 2);
    const unsigned char* data = cairo_image_surface_get_data(read);
    const int stride = cairo_image_surface_get_stride(read);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            std::uint32_t argb = 0;
            // Cairo stores each pixel as a native-endian 32-bit ARGB word, and memcpy reads it the
            // same way. Every alpha here is 255, so premultiplication leaves the colours
            // unchanged. Each word must therefore be 0xff000000 combined with red shifted by 16,
            // green by 8, and blue.
            std::memcpy(&argb, data + y * stride + x * 4, 4);
            const std::uint8_t* p = &pixels[(y * 3 + x) * 4];
            EXPECT_EQ(argb, 0xff000000U | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
        }
    }
    cairo_surface_destroy(read);

    // An empty picture, and a path inside a folder that does not exist, both make write_png fail.
    EXPECT_FALSE(write_png(DecodedFrame{}, dir.file("empty.png")).has_value());
    EXPECT_FALSE(write_png(picture, dir.file("missing/folder.png")).has_value());
}

} // namespace
