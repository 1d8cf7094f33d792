#pragma once

// What a pointer event over the terminal sends to a remote program that asked for the pointer
// (modes 9, 1000, 1002, 1003, in the X10 form or the SGR form of mode 1006).

#include <cstdint>
#include <string>

#include "vt/Terminal.h"

namespace remote::vt {

/// The pointer button a report names.
enum class MouseButton : std::uint8_t {
    Left,
    Middle,
    Right,
    /// Motion with no button held (reported only in mode 1003).
    None,
    WheelUp,
    WheelDown,
    WheelLeft,
    WheelRight,
    /// The side buttons, usually back and forward.
    Back,
    Forward,
};

enum class MouseAction : std::uint8_t { Press, Release, Motion };

/// One pointer event in terminal cells. For motion, `button` is the button held (the lowest
/// when several are) or `None`.
struct MouseEvent {
    MouseAction action = MouseAction::Press;
    MouseButton button = MouseButton::Left;
    /// The cell, counted from 0 at the top left.
    std::uint32_t col = 0;
    std::uint32_t row = 0;
    bool shift = false;
    bool alt = false;
    bool control = false;
};

/// How reports are encoded: which events the program wants and in which form.
struct MouseProtocol {
    MouseTracking tracking = MouseTracking::None;
    /// 1006: ESC [ < b ; x ; y M/m instead of ESC [ M b x y.
    bool sgr = false;

    [[nodiscard]] static MouseProtocol of(const TerminalModes& modes) {
        return {modes.mouse, modes.mouse_sgr};
    }
};

/// In the X10 form a coordinate is one byte, 32 + the 1-based position: positions past this
/// are reported as this one, the last the form can carry.
inline constexpr std::uint32_t kMaxX10Position = 255 - 32;

/// True when `protocol` asks for `event` at all: mode 9 for presses only, 1000 for presses and
/// releases, 1002 for those and motion with a button held, 1003 for all motion. Wheel "buttons"
/// are reported as presses only. Pure; any thread.
[[nodiscard]] bool mouse_reports(const MouseProtocol& protocol, const MouseEvent& event);

/// The bytes that report `event` as xterm does, or empty when `protocol` does not ask for it.
/// The button code is 0, 1, 2 for left, middle and right, 3 for a release in the X10 form (the
/// SGR form names the button and ends with "m"), 64 to 67 for the wheel, 128 and 129 for back
/// and forward; 32 is added for motion; Shift adds 4, Alt 8 and Control 16, except in mode 9
/// which reports no modifiers. The X10 form sends ESC [ M and three bytes, each 32 + value
/// (coordinates 1-based, pulled in to `kMaxX10Position`); the SGR form sends ESC [ < code ;
/// col ; row and M for a press or motion, m for a release, in decimal without limit. Pure; any
/// thread.
[[nodiscard]] std::string encode_mouse(const MouseProtocol& protocol, const MouseEvent& event);

} // namespace remote::vt
