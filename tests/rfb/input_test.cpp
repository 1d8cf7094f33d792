// Client messages and the mapping of toolkit input to VNC input.

#include <gtest/gtest.h>

#include "rfb/RfbClientMessages.h"
#include "rfb/VncInput.h"

namespace {

using namespace remote::rfb;
using pemu_ui::ButtonState;
using pemu_ui::KeyEvent;
using pemu_ui::LogicalKey;
using pemu_ui::NamedKey;
using pemu_ui::PointerButton;

// An update request is type 3, the incremental flag, x and y of zero, then width and height
// big-endian: 1920 is 0x0780 (7, 128) and 1080 is 0x0438 (4, 56). Key events are type 4, the down
// flag, two padding bytes, then a 32-bit keysym. Pointer events are type 5, the mask, then x and y
// big-endian.
TEST(ClientMessages, ByteLayouts) {
    EXPECT_EQ(encode_update_request(false, 1920, 1080),
              (std::array<std::uint8_t, 10>{3, 0, 0, 0, 0, 0, 7, 128, 4, 56}));
    EXPECT_EQ(encode_update_request(true, 1, 2),
              (std::array<std::uint8_t, 10>{3, 1, 0, 0, 0, 0, 0, 1, 0, 2}));
    EXPECT_EQ(encode_key_event(true, 0xff0d), (std::array<std::uint8_t, 8>{4, 1, 0, 0, 0, 0, 0xff, 0x0d}));
    EXPECT_EQ(encode_key_event(false, 0x20ac), (std::array<std::uint8_t, 8>{4, 0, 0, 0, 0, 0, 0x20, 0xac}));
    EXPECT_EQ(encode_pointer_event(5, 0x1234, 0xfffe),
              (std::array<std::uint8_t, 6>{5, 5, 0x12, 0x34, 0xff, 0xfe}));
}

TEST(PointerMapping, MapsInsideTheDrawnRectangleOnly) {
    struct Case {
        double x, y;
        bool maps;
        std::uint16_t fx, fy;
    };
    // 1920 x 1080 drawn at (100, 50) into 960 x 540.
    constexpr Case kCases[] = {
        {100 + 480.7, 50 + 0.2, true, 961, 0},
        {100, 50, true, 0, 0},
        {100 + 959.999, 50 + 539.999, true, 1919, 1079},
        {100 + 960, 60, false, 0, 0}, // the right edge is outside
        {150, 50 + 540, false, 0, 0}, // the bottom edge is outside
        {99.99, 60, false, 0, 0},
    };
    // Left, top, right and bottom of a 960 x 540 area, so each view unit covers two framebuffer
    // pixels. For example, 480.7 x 2 = 961.4 becomes 961.
    const VncViewRect drawn{100, 50, 1060, 590};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const auto mapped = map_view_point({c.x, c.y}, drawn, 1920, 1080);
        ASSERT_EQ(mapped.has_value(), c.maps);
        if (c.maps) {
            // 959.999 x 2 = 1919.998 gives 1919, so coordinates are truncated, not rounded.
            EXPECT_EQ(mapped->x, c.fx);
            EXPECT_EQ(mapped->y, c.fy);
        }
    }
    // A zero-width view rectangle and a zero-width framebuffer both map no point.
    EXPECT_FALSE(map_view_point({5, 5}, {0, 0, 0, 10}, 10, 10).has_value()) << "empty rectangle";
    EXPECT_FALSE(map_view_point({5, 5}, {0, 0, 10, 10}, 0, 10).has_value()) << "framebuffer without size";
}

// Primary sets bit value 1, middle 2 and secondary 4. Each release clears only its own bit, and
// Other leaves the mask as it was.
TEST(PointerButtons, MaskBits) {
    std::uint8_t mask = 0;
    mask = apply_button(mask, PointerButton::Primary, ButtonState::Pressed);
    EXPECT_EQ(mask, 1);
    mask = apply_button(mask, PointerButton::Primary, ButtonState::Released);
    EXPECT_EQ(mask, 0);
    mask = apply_button(mask, PointerButton::Secondary, ButtonState::Pressed);
    EXPECT_EQ(mask, 4);
    mask = apply_button(mask, PointerButton::Secondary, ButtonState::Released);
    mask = apply_button(mask, PointerButton::Middle, ButtonState::Pressed);
    mask = apply_button(mask, PointerButton::Primary, ButtonState::Pressed);
    // Middle (2) plus primary (1) gives 3.
    EXPECT_EQ(mask, 3);
    EXPECT_EQ(apply_button(mask, PointerButton::Other, ButtonState::Pressed), 3);
}

// Sets only key and text. Every other field keeps KeyEvent's default.
KeyEvent press(LogicalKey key, std::optional<std::string> text) {
    KeyEvent event;
    event.key = std::move(key);
    event.text = std::move(text);
    return event;
}

// Keys such as Enter, Tab and Delete map through their name whatever the text. Home and Shift
// without text map to nothing, while F5 with text gives that text's value, 0x01. Text keys give
// their first scalar, for example 0xe9 for é. Empty text and releases give no keysym.
TEST(KeyMapping, TableThenText) {
    struct Case {
        const char* name;
        KeyEvent event;
        std::optional<std::uint32_t> keysym;
    };
    KeyEvent release = press(LogicalKey::of("a"), "a");
    release.state = pemu_ui::KeyState::Released;
    KeyEvent shifted = press(LogicalKey::of("A"), "A");
    shifted.modifiers.shift = true;
    const Case kCases[] = {
        {"a", press(LogicalKey::of("a"), "a"), 0x61},
        {"shifted A", shifted, 0x41},
        {"e acute", press(LogicalKey::of("\xC3\xA9"), "\xC3\xA9"), 0xe9},
        {"euro", press(LogicalKey::of("\xE2\x82\xAC"), "\xE2\x82\xAC"), 0x20ac},
        {"first scalar only", press(LogicalKey::of("xy"), "xy"), 0x78},
        {"Enter", press(LogicalKey::of(NamedKey::Enter), "\r"), 0xff0d},
        {"Tab", press(LogicalKey::of(NamedKey::Tab), std::nullopt), 0xff09},
        {"Space", press(LogicalKey::of(NamedKey::Space), " "), 0x20},
        {"ArrowLeft", press(LogicalKey::of(NamedKey::ArrowLeft), std::nullopt), 0xff51},
        {"Delete", press(LogicalKey::of(NamedKey::Delete), std::nullopt), 0xffff},
        {"Escape", press(LogicalKey::of(NamedKey::Escape), std::nullopt), 0xff1b},
        {"Home without text", press(LogicalKey::of(NamedKey::Home), std::nullopt), std::nullopt},
        {"Shift without text", press(LogicalKey::of(NamedKey::Shift), std::nullopt), std::nullopt},
        {"F5 with text", press(LogicalKey::of(NamedKey::F5), "\x01"), 0x01},
        {"empty text", press(LogicalKey::of("a"), ""), std::nullopt},
        {"release", release, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vnc_keysym(c.event), c.keysym);
    }
}

} // namespace
