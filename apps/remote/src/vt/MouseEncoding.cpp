/*
 * Turns a pointer event over the terminal into the report bytes a remote program asked for.
 * mouse_reports decides from the tracking mode and the action whether anything is sent, and
 * encode_mouse calls it first. encode_mouse then builds a code from button_code, the motion bit
 * and, except in press-only tracking, the modifier bits. It writes that code with the 1-based
 * cell, either as decimal SGR text or as three offset bytes in the X10 form.
 */
#include "vt/MouseEncoding.h"

#include <algorithm>

namespace remote::vt {

namespace {

// In the X10 form every release is reported with this code, whatever button went up.
constexpr std::uint32_t kReleaseCode = 3;
constexpr std::uint32_t kMotionBit = 32;
constexpr std::uint32_t kShiftBit = 4;
constexpr std::uint32_t kAltBit = 8;
constexpr std::uint32_t kControlBit = 16;
/// The X10 form adds this to every byte after ESC [ M, so that none is a control character.
constexpr std::uint32_t kX10Offset = 32;

bool is_wheel(MouseButton button) {
    return button == MouseButton::WheelUp || button == MouseButton::WheelDown ||
           button == MouseButton::WheelLeft || button == MouseButton::WheelRight;
}

// Wheel and side-button codes start at 64 and 128, so their high bits stay clear of the motion and
// modifier bits added later.
std::uint32_t button_code(MouseButton button) {
    switch (button) {
    case MouseButton::Left:
        return 0;
    case MouseButton::Middle:
        return 1;
    case MouseButton::Right:
        return 2;
    case MouseButton::None:
        return 3;
    case MouseButton::WheelUp:
        return 64;
    case MouseButton::WheelDown:
        return 65;
    case MouseButton::WheelLeft:
        return 66;
    case MouseButton::WheelRight:
        return 67;
    case MouseButton::Back:
        return 128;
    case MouseButton::Forward:
        return 129;
    }
    // Reached only for a value outside the enumerators, which is then reported like a release.
    return 3;
}

} // namespace

bool mouse_reports(const MouseProtocol& protocol, const MouseEvent& event) {
    const bool wheel = is_wheel(event.button);
    switch (event.action) {
    case MouseAction::Press:
        // A press without a button is no press.
        return protocol.tracking != MouseTracking::None && event.button != MouseButton::None;
    case MouseAction::Release:
        // Wheel events have no release, and there is no button None to release.
        return !wheel && event.button != MouseButton::None &&
               (protocol.tracking == MouseTracking::PressRelease ||
                protocol.tracking == MouseTracking::ButtonMotion ||
                protocol.tracking == MouseTracking::AnyMotion);
    case MouseAction::Motion:
        if (wheel) {
            return false;
        }
        // Mode 1002 needs a held button for motion, while 1003 also reports motion with none held;
        // that case gets code 3 + 32 = 35.
        return protocol.tracking == MouseTracking::AnyMotion ||
               (protocol.tracking == MouseTracking::ButtonMotion && event.button != MouseButton::None);
    }
    return false;
}

std::string encode_mouse(const MouseProtocol& protocol, const MouseEvent& event) {
    if (!mouse_reports(protocol, event)) {
        return {};
    }
    std::uint32_t code = button_code(event.button);
    if (event.action == MouseAction::Release && !protocol.sgr) {
        code = kReleaseCode; // the X10 form does not say which button went up
    }
    if (event.action == MouseAction::Motion) {
        code += kMotionBit;
    }
    if (protocol.tracking != MouseTracking::Press) {
        // For example, a left press with Shift and Control gives 0 + 4 + 16 = 20, sent in SGR as
        // ESC [ < 20 ; col ; row M.
        code += (event.shift ? kShiftBit : 0) + (event.alt ? kAltBit : 0) + (event.control ? kControlBit : 0);
    }
    // Positions are 1-based on the wire; the sum cannot overflow from any 32-bit cell.
    const std::uint64_t col = std::uint64_t{event.col} + 1;
    const std::uint64_t row = std::uint64_t{event.row} + 1;
    if (protocol.sgr) {
        return "\x1b[<" + std::to_string(code) + ";" + std::to_string(col) + ";" + std::to_string(row) +
               (event.action == MouseAction::Release ? "m" : "M");
    }
    // Caps each value at 255 so the narrowing cast to char cannot wrap it.
    const auto byte = [](std::uint64_t value) {
        return static_cast<char>(static_cast<unsigned char>(std::min<std::uint64_t>(value, 255)));
    };
    std::string out = "\x1b[M";
    out += byte(code + kX10Offset);
    // Column 300 (1-based) is pulled in to 223 and sent as 255, while zero-based column 9 becomes
    // 10 and is sent as 42.
    out += byte(std::min<std::uint64_t>(col, kMaxX10Position) + kX10Offset);
    out += byte(std::min<std::uint64_t>(row, kMaxX10Position) + kX10Offset);
    return out;
}

} // namespace remote::vt
