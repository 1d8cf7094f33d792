#pragma once

// Input for a VNC session: the commands queued from the UI thread to the worker, and the rules
// that turn toolkit events into them. Everything here is pure and runs on the UI thread.

#include <cstdint>
#include <optional>
#include <variant>

#include "platform/ui/Event.h"

namespace remote::rfb {

/// One PointerEvent: RFB button mask (1 left, 2 middle, 4 right) and framebuffer coordinates.
struct VncPointer {
    std::uint8_t buttons = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend bool operator==(const VncPointer&, const VncPointer&) = default;
};

/// One KeyEvent with an X11 keysym.
struct VncKey {
    bool down = false;
    std::uint32_t keysym = 0;
    friend bool operator==(const VncKey&, const VncKey&) = default;
};

using VncInput = std::variant<VncPointer, VncKey>;

/// The rectangle the view last drew the remote image into, in logical window coordinates.
struct VncViewRect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
};

/// Framebuffer coordinates of a view point inside `drawn`, or nothing when the point lies
/// outside (the right and bottom edges are outside), the rectangle is empty or the framebuffer
/// has no size.
std::optional<VncPointer> map_view_point(pemu_ui::Point point, const VncViewRect& drawn,
                                         std::uint16_t fb_width, std::uint16_t fb_height);

/// The RFB mask bit of a toolkit button: primary 1, middle 2, secondary 4, others none.
std::uint8_t vnc_button_bit(pemu_ui::PointerButton button);

/// The mask after a press (bit set) or release (bit cleared) of `button`.
std::uint8_t apply_button(std::uint8_t mask, pemu_ui::PointerButton button, pemu_ui::ButtonState state);

/// The keysym a key press sends, or nothing: the fixed table for Enter, Tab, Space, the arrows,
/// Backspace, Delete and Escape; otherwise the first Unicode scalar value of the text the event
/// carries. Releases send nothing; modifiers are never sent.
std::optional<std::uint32_t> vnc_keysym(const pemu_ui::KeyEvent& event);

} // namespace remote::rfb
