/*
 * Translates view input into device terms: pointer positions into device pixel coordinates,
 * physical key codes into Linux key codes through a fixed table, and pointer buttons into Linux
 * button codes. The functions keep no state, and each returns nothing when the input has no device
 * counterpart.
 */
#include "device/InputMapping.h"

#include <algorithm>

#include "platform/relay/DeviceInput.h"

namespace remote::device {

namespace {

struct KeyCode {
    std::string_view code;
    std::uint32_t linux_code;
};

// Linux KEY_* values (input-event-codes.h) of the keys a device session forwards.
constexpr KeyCode kKeyCodes[] = {
    {"Escape", 1},        {"Digit1", 2},     {"Digit2", 3},      {"Digit3", 4},      {"Digit4", 5},
    {"Digit5", 6},        {"Digit6", 7},     {"Digit7", 8},      {"Digit8", 9},      {"Digit9", 10},
    {"Digit0", 11},       {"Backspace", 14}, {"Tab", 15},        {"KeyQ", 16},       {"KeyW", 17},
    {"KeyE", 18},         {"KeyR", 19},      {"KeyT", 20},       {"KeyY", 21},       {"KeyU", 22},
    {"KeyI", 23},         {"KeyO", 24},      {"KeyP", 25},       {"Enter", 28},      {"ControlLeft", 29},
    {"KeyA", 30},         {"KeyS", 31},      {"KeyD", 32},       {"KeyF", 33},       {"KeyG", 34},
    {"KeyH", 35},         {"KeyJ", 36},      {"KeyK", 37},       {"KeyL", 38},       {"ShiftLeft", 42},
    {"KeyZ", 44},         {"KeyX", 45},      {"KeyC", 46},       {"KeyV", 47},       {"KeyB", 48},
    {"KeyN", 49},         {"KeyM", 50},      {"ShiftRight", 54}, {"AltLeft", 56},    {"Space", 57},
    {"ControlRight", 97}, {"AltRight", 100}, {"ArrowUp", 103},   {"ArrowLeft", 105}, {"ArrowRight", 106},
    {"ArrowDown", 108},
};

// Maps value's offset within [start, end) onto 0 .. size - 1 without rounding. For start 100, end
// 300 and size 1080, value 200 gives 540, and value 299.9 gives 1079.46, which is clamped to 1079.
// A size of 0 makes last 0, so every result is 0.
double scale(double value, double start, double end, std::uint32_t size) {
    const double scaled = (value - start) / (end - start) * size;
    const double last = size == 0 ? 0.0 : double(size - 1);
    return std::clamp(scaled, 0.0, last);
}

} // namespace

std::optional<pemu_ui::Point> map_to_device(pemu_ui::Point point, const PictureRect& rect,
                                            const FrameSize& size) {
    // The negated comparisons reject a NaN width or height as well as a zero or reversed one, any
    // of which would divide by zero or flip the mapping.
    if (!(rect.x1 - rect.x0 > 0) || !(rect.y1 - rect.y0 > 0)) {
        return std::nullopt;
    }
    // Right and bottom edges are excluded, and the negated form also rejects NaN coordinates.
    if (!(point.x >= rect.x0 && point.x < rect.x1 && point.y >= rect.y0 && point.y < rect.y1)) {
        return std::nullopt;
    }
    return pemu_ui::Point{scale(point.x, rect.x0, rect.x1, size.width),
                          scale(point.y, rect.y0, rect.y1, size.height)};
}

// Linear search with an exact, case-sensitive comparison; the first matching entry wins.
std::optional<std::uint32_t> linux_key_code(std::string_view code) {
    for (const auto& entry : kKeyCodes) {
        if (entry.code == code) {
            return entry.linux_code;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> linux_button_code(pemu_ui::PointerButton button) {
    switch (button) {
    case pemu_ui::PointerButton::Primary:
        return pemu_ui::relay::kButtonLeft;
    case pemu_ui::PointerButton::Secondary:
        return pemu_ui::relay::kButtonRight;
    case pemu_ui::PointerButton::Middle:
        return pemu_ui::relay::kButtonMiddle;
    case pemu_ui::PointerButton::Other:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace remote::device
