/*
 * Checks how a DeviceSession turns pointer and key events into DeviceInput requests for its own
 * session id. InputFixture builds session 5 with a wake channel but never runs a decoder. Its
 * connect() reports a 1080 by 2400 device drawn at half size. map_to_device is tested on its own
 * for scaling and half-open bounds. The session tests then drain the request queue and compare the
 * inputs in order: the gate before Connected and after Disconnected, button codes, the key table,
 * and which keys are consumed or left to the window.
 */
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "device/DeviceSession.h"
#include "device/InputMapping.h"

namespace {

using namespace remote::device;
using pemu_ui::relay::DeviceEvent;
using pemu_ui::relay::DeviceInput;
using pemu_ui::relay::DeviceRequest;
using pemu_ui::relay::RequestEndpoint;
using Outcome = DeviceSession::KeyOutcome;

// Takes every queued request and keeps only the inputs, in order. Any request that is not an
// Input, or that carries an id other than the fixture's 5, fails the test, and a non-Input request
// is skipped rather than dereferenced.
std::vector<DeviceInput> drained_inputs(RequestEndpoint& requests) {
    std::vector<DeviceInput> inputs;
    for (const auto& request : requests.drain()) {
        const auto* input = std::get_if<DeviceRequest::Input>(&request.value);
        EXPECT_NE(input, nullptr);
        if (input != nullptr) {
            EXPECT_EQ(input->session_id, 5U);
            inputs.push_back(input->input);
        }
    }
    return inputs;
}

// A bare key event with no modifiers by default; passing pressed as false makes the matching
// release.
pemu_ui::KeyEvent key(std::string_view code, bool pressed = true, pemu_ui::Modifiers modifiers = {}) {
    pemu_ui::KeyEvent event;
    event.state = pressed ? pemu_ui::KeyState::Pressed : pemu_ui::KeyState::Released;
    event.code = code;
    event.modifiers = modifiers;
    return event;
}

// A session that is open but whose decoder side nobody runs: input needs no decoder.
class InputFixture : public ::testing::Test {
  protected:
    // m_channel is declared before session, so it is built first and the session can take its
    // sender. The receiver stays in the fixture, so the channel stays open for the whole test.
    InputFixture()
        : m_channel(support::make_channel<WakeToken>(1)), session(5, DecoderLink{{}, m_channel.first}) {}

    // With the default size the rectangle is exactly half the device in each direction, so every
    // picture offset doubles: (10, 20) from the corner becomes device (20, 40).
    void connect(std::uint32_t w = 1080, std::uint32_t h = 2400) {
        session.apply_event({5, DeviceEvent::Connected{w, h}});
        // Drawn 540 by 1200 at (100, 50).
        session.set_picture_rect(PictureRect{100, 50, 640, 1250});
    }

    std::pair<support::Sender<WakeToken>, support::Receiver<WakeToken>> m_channel;
    RequestEndpoint requests;
    DeviceSession session;
};

// Worked case: x 370.5 lies 270.5 into a 540-wide rectangle, and times 1080/540 that gives 541. y
// 50 is the top edge, so it maps to 0. A point a hair inside the far edges scales to just under
// 1080 and 2400 and is clamped to 1079 and 2399. The right and bottom edges themselves are
// outside.
TEST(MapToDevice, ScalesAndClampsInsideTheHalfOpenRectangle) {
    const PictureRect rect{100, 50, 640, 1250};
    const FrameSize size{1080, 2400};
    struct Case {
        const char* name;
        pemu_ui::Point point;
        bool maps;
        double x;
        double y;
    };
    const Case cases[] = {
        {"example from the device picture", {370.5, 50}, true, 541.0, 0},
        {"top left corner", {100, 50}, true, 0, 0},
        {"just inside the far edges clamps to the last pixel", {639.9999, 1249.9999}, true, 1079, 2399},
        {"right edge is outside", {640, 60}, false, 0, 0},
        {"bottom edge is outside", {120, 1250}, false, 0, 0},
        {"left of the picture", {99.9, 60}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mapped = map_to_device(c.point, rect, size);
        ASSERT_EQ(mapped.has_value(), c.maps);
        if (c.maps) {
            EXPECT_DOUBLE_EQ(mapped->x, c.x);
            EXPECT_DOUBLE_EQ(mapped->y, c.y);
        }
    }
    // A rectangle of zero width and one whose bottom lies above its top both map nothing.
    EXPECT_FALSE(map_to_device({5, 5}, PictureRect{10, 0, 10, 20}, size).has_value());
    EXPECT_FALSE(map_to_device({5, 5}, PictureRect{0, 20, 10, 0}, size).has_value());
    // A device size of zero still maps, but only to the origin.
    const auto empty = map_to_device({5, 5}, PictureRect{0, 0, 10, 10}, FrameSize{0, 0});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, (pemu_ui::Point{0, 0}));
}

// Setting the picture rectangle does not open the gate. Until a Connected event every kind of
// input, including a raw send_input, is refused and nothing is queued.
TEST_F(InputFixture, NothingIsSentBeforeConnected) {
    session.set_picture_rect(PictureRect{100, 50, 640, 1250});
    EXPECT_FALSE(session.pointer_moved({200, 200}, requests));
    EXPECT_FALSE(
        session.pointer_button(pemu_ui::PointerButton::Primary, pemu_ui::ButtonState::Pressed, requests));
    EXPECT_EQ(session.key_event(key("KeyA"), false, requests), Outcome::NotTaken);
    EXPECT_FALSE(session.send_input(DeviceInput::key(true, 30), requests));
    EXPECT_EQ(requests.pending(), 0U);
}

// (370.5, 650) maps to (541, 1200) in the fixture's half-size rectangle. A move to the same spot
// returns false and queues nothing. A primary press is preceded by press_hint, while the release
// is a lone button input, and 272 is the code expected for the primary button.
TEST_F(InputFixture, PointerMovesAndPrimaryClickOverThePicture) {
    connect();
    EXPECT_TRUE(session.pointer_moved({370.5, 650}, requests));
    EXPECT_FALSE(session.pointer_moved({370.5, 650}, requests)); // same position: nothing new
    EXPECT_TRUE(
        session.pointer_button(pemu_ui::PointerButton::Primary, pemu_ui::ButtonState::Pressed, requests));
    EXPECT_TRUE(
        session.pointer_button(pemu_ui::PointerButton::Primary, pemu_ui::ButtonState::Released, requests));
    const std::vector<DeviceInput> expected = {
        DeviceInput::motion(541.0, 1200.0),
        DeviceInput::press_hint(),
        DeviceInput::button(true, 272),
        DeviceInput::button(false, 272),
    };
    EXPECT_EQ(drained_inputs(requests), expected);
}

// Secondary and middle buttons carry 273 and 274 with no press hint, and Other is not sent. After
// the pointer moves off the picture, a primary press is refused and nothing is queued. The same
// holds after pointer_left() follows a move back onto the picture.
TEST_F(InputFixture, OtherButtonsAndPointsOffThePicture) {
    connect();
    session.pointer_moved({300, 300}, requests);
    (void)requests.drain();
    EXPECT_TRUE(
        session.pointer_button(pemu_ui::PointerButton::Secondary, pemu_ui::ButtonState::Pressed, requests));
    EXPECT_TRUE(
        session.pointer_button(pemu_ui::PointerButton::Middle, pemu_ui::ButtonState::Released, requests));
    EXPECT_FALSE(
        session.pointer_button(pemu_ui::PointerButton::Other, pemu_ui::ButtonState::Pressed, requests));
    EXPECT_EQ(drained_inputs(requests),
              (std::vector<DeviceInput>{DeviceInput::button(true, 273), DeviceInput::button(false, 274)}));

    EXPECT_FALSE(session.pointer_moved({20, 20}, requests)); // off the picture
    EXPECT_FALSE(
        session.pointer_button(pemu_ui::PointerButton::Primary, pemu_ui::ButtonState::Pressed, requests));
    session.pointer_moved({300, 300}, requests);
    session.pointer_left();
    (void)requests.drain();
    EXPECT_FALSE(
        session.pointer_button(pemu_ui::PointerButton::Primary, pemu_ui::ButtonState::Pressed, requests));
    EXPECT_EQ(requests.pending(), 0U);
}

// Each press and release must queue exactly those two key inputs with the listed code. Draining
// per key makes a stray extra input show up under that key's trace.
TEST_F(InputFixture, EveryTableKeySendsItsLinuxCode) {
    struct Entry {
        std::string_view code;
        std::uint32_t linux_code;
    };
    // Written out independently of the implementation's table.
    constexpr Entry kTable[] = {
        {"Digit1", 2},       {"Digit2", 3},        {"Digit3", 4},     {"Digit4", 5},      {"Digit5", 6},
        {"Digit6", 7},       {"Digit7", 8},        {"Digit8", 9},     {"Digit9", 10},     {"Digit0", 11},
        {"KeyQ", 16},        {"KeyW", 17},         {"KeyE", 18},      {"KeyR", 19},       {"KeyT", 20},
        {"KeyY", 21},        {"KeyU", 22},         {"KeyI", 23},      {"KeyO", 24},       {"KeyP", 25},
        {"KeyA", 30},        {"KeyS", 31},         {"KeyD", 32},      {"KeyF", 33},       {"KeyG", 34},
        {"KeyH", 35},        {"KeyJ", 36},         {"KeyK", 37},      {"KeyL", 38},       {"KeyZ", 44},
        {"KeyX", 45},        {"KeyC", 46},         {"KeyV", 47},      {"KeyB", 48},       {"KeyN", 49},
        {"KeyM", 50},        {"Escape", 1},        {"Backspace", 14}, {"Tab", 15},        {"Enter", 28},
        {"ControlLeft", 29}, {"ControlRight", 97}, {"ShiftLeft", 42}, {"ShiftRight", 54}, {"AltLeft", 56},
        {"AltRight", 100},   {"Space", 57},        {"ArrowUp", 103},  {"ArrowLeft", 105}, {"ArrowRight", 106},
        {"ArrowDown", 108},
    };
    connect();
    for (const auto& entry : kTable) {
        SCOPED_TRACE(entry.code);
        EXPECT_EQ(session.key_event(key(entry.code, true), false, requests), Outcome::Sent);
        EXPECT_EQ(session.key_event(key(entry.code, false), false, requests), Outcome::Sent);
        EXPECT_EQ(drained_inputs(requests),
                  (std::vector<DeviceInput>{DeviceInput::key(true, entry.linux_code),
                                            DeviceInput::key(false, entry.linux_code)}));
    }
}

// Keys outside the table are consumed but send nothing; only "Unidentified" is left untaken. With
// the second argument true, the fullscreen case in the test's name, Escape is not taken while KeyA
// still goes out. With it false, Escape is sent as code 1.
TEST_F(InputFixture, UnmappedKeysAreConsumedAndEscapeInFullscreenIsNot) {
    connect();
    constexpr std::string_view kUnmapped[] = {"Backquote", "Backslash", "BracketLeft",  "Comma",
                                              "Minus",     "Slash",     "CapsLock",     "ContextMenu",
                                              "MetaLeft",  "Delete",    "Home",         "PageDown",
                                              "Numpad1",   "F1",        "IntlBackslash"};
    for (auto code : kUnmapped) {
        SCOPED_TRACE(code);
        EXPECT_EQ(session.key_event(key(code), false, requests), Outcome::Consumed);
    }
    EXPECT_EQ(requests.pending(), 0U);
    EXPECT_EQ(session.key_event(key("Unidentified"), false, requests), Outcome::NotTaken);
    EXPECT_EQ(session.key_event(key("Escape"), true, requests), Outcome::NotTaken);
    EXPECT_EQ(session.key_event(key("KeyA"), true, requests), Outcome::Sent);
    EXPECT_EQ(session.key_event(key("Escape"), false, requests), Outcome::Sent);
    EXPECT_EQ(drained_inputs(requests),
              (std::vector<DeviceInput>{DeviceInput::key(true, 30), DeviceInput::key(true, 1)}));
}

// The control modifier does not keep a key from the device: both the Control key and W go out, as
// 29 and 17.
TEST_F(InputFixture, CtrlWGoesToTheDevice) {
    connect();
    pemu_ui::Modifiers control;
    control.control = true;
    EXPECT_EQ(session.key_event(key("ControlLeft", true, control), false, requests), Outcome::Sent);
    EXPECT_EQ(session.key_event(key("KeyW", true, control), false, requests), Outcome::Sent);
    EXPECT_EQ(drained_inputs(requests),
              (std::vector<DeviceInput>{DeviceInput::key(true, 29), DeviceInput::key(true, 17)}));
}

// A Disconnected event closes the input gate again, exactly as before Connected.
TEST_F(InputFixture, AfterAFailureInputStopsAgain) {
    connect();
    session.apply_event({5, DeviceEvent::Disconnected{pemu_ui::relay::DisconnectReason::other("gone")}});
    EXPECT_EQ(session.key_event(key("KeyA"), false, requests), Outcome::NotTaken);
    EXPECT_FALSE(session.pointer_moved({300, 300}, requests));
    EXPECT_EQ(requests.pending(), 0U);
}

} // namespace
