#pragma once

#include <cstdint>

namespace pemu_ui::relay {

/// One input for a device, in the device's own terms: pointer positions in device pixels and
/// buttons and keys as Linux input event codes.
struct DeviceInput {
    enum class Kind : std::uint8_t {
        Motion = 0, ///< the pointer moved to (x, y)
        Button = 1, ///< a pointer button (`code` 272, 273 or 274) went down or up
        Key = 2,    ///< a key (`code` a KEY_* value) went down or up
        /// Kind 3: sent, always with `flag` true, immediately before every press of the
        /// primary button, so the device can prepare a touch before the button arrives.
        PressHint = 3,
    };

    Kind kind = Kind::Motion;
    double x = 0;           ///< Motion
    double y = 0;           ///< Motion
    bool down = false;      ///< Button, Key
    std::uint32_t code = 0; ///< Button, Key
    bool flag = false;      ///< PressHint (always true)

    static DeviceInput motion(double x, double y) { return {Kind::Motion, x, y, false, 0, false}; }
    static DeviceInput button(bool down, std::uint32_t code) {
        return {Kind::Button, 0, 0, down, code, false};
    }
    static DeviceInput key(bool down, std::uint32_t code) { return {Kind::Key, 0, 0, down, code, false}; }
    static DeviceInput press_hint() { return {Kind::PressHint, 0, 0, false, 0, true}; }

    friend bool operator==(const DeviceInput&, const DeviceInput&) = default;
};

/// Linux input event codes of the pointer buttons.
inline constexpr std::uint32_t kButtonLeft = 272;
inline constexpr std::uint32_t kButtonRight = 273;
inline constexpr std::uint32_t kButtonMiddle = 274;

} // namespace pemu_ui::relay
