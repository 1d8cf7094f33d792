/*
 * Converts toolkit input events into RFB values on the UI thread. map_view_point scales a point
 * inside the drawn rectangle to framebuffer pixels, one axis at a time. apply_button folds button
 * presses and releases into the RFB button mask. vnc_keysym turns key presses into keysyms, from a
 * fixed table for named keys or from the first character of the event's text.
 */
#include "rfb/VncInput.h"

#include <algorithm>
#include <cmath>

namespace remote::rfb {

namespace {

std::optional<std::uint16_t> map_axis(double value, double low, double high, std::uint16_t size) {
    // Written as negated comparisons so a NaN coordinate or bound also fails; a zero-width or
    // reversed rectangle fails too.
    if (!(high - low > 0) || !(value >= low) || !(value < high) || size == 0) {
        return std::nullopt;
    }
    // For example, with drawn x0 = 100, x1 = 500 and width 800, point 300 gives 200 / 400 * 800 =
    // 400.
    double scaled = (value - low) / (high - low) * size;
    // Rounding can bring a point just below `high` to exactly `size`; clamping keeps it on the
    // last pixel, size - 1.
    scaled = std::clamp(scaled, 0.0, static_cast<double>(size - 1));
    scaled = std::clamp(scaled, 0.0, 65535.0);
    return static_cast<std::uint16_t>(std::trunc(scaled));
}

std::optional<std::uint32_t> named_keysym(pemu_ui::NamedKey key) {
    using pemu_ui::NamedKey;
    // X11 keysym values for these keys; any other named key gets nothing here.
    switch (key) {
    case NamedKey::Enter:
        return 0xff0d;
    case NamedKey::Tab:
        return 0xff09;
    case NamedKey::Space:
        return 0x0020;
    case NamedKey::ArrowDown:
        return 0xff54;
    case NamedKey::ArrowLeft:
        return 0xff51;
    case NamedKey::ArrowRight:
        return 0xff53;
    case NamedKey::ArrowUp:
        return 0xff52;
    case NamedKey::Backspace:
        return 0xff08;
    case NamedKey::Delete:
        return 0xffff;
    case NamedKey::Escape:
        return 0xff1b;
    default:
        return std::nullopt;
    }
}

/// The first scalar value of well-formed UTF-8 text, or nothing for empty or broken text.
std::optional<std::uint32_t> first_scalar(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    if (p[0] < 0x80) {
        return p[0];
    }
    int extra = 0;
    std::uint32_t value = 0;
    // The lead byte's high bits give the number of continuation bytes (1, 2 or 3) and its low bits
    // start the value; a stray continuation byte or an invalid lead byte fails.
    if ((p[0] & 0xE0) == 0xC0) {
        extra = 1;
        value = p[0] & 0x1Fu;
    } else if ((p[0] & 0xF0) == 0xE0) {
        extra = 2;
        value = p[0] & 0x0Fu;
    } else if ((p[0] & 0xF8) == 0xF0) {
        extra = 3;
        value = p[0] & 0x07u;
    } else {
        return std::nullopt;
    }
    // The text must be long enough to hold every continuation byte the lead byte announces.
    if (size <= static_cast<std::size_t>(extra)) {
        return std::nullopt;
    }
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    return value;
}

} // namespace

std::optional<VncPointer> map_view_point(pemu_ui::Point point, const VncViewRect& drawn,
                                         std::uint16_t fb_width, std::uint16_t fb_height) {
    const auto x = map_axis(point.x, drawn.x0, drawn.x1, fb_width);
    const auto y = map_axis(point.y, drawn.y0, drawn.y1, fb_height);
    if (!x || !y) {
        return std::nullopt;
    }
    // The button mask is left at zero; callers set it, for example with apply_button.
    return VncPointer{0, *x, *y};
}

std::uint8_t vnc_button_bit(pemu_ui::PointerButton button) {
    switch (button) {
    case pemu_ui::PointerButton::Primary:
        return 1;
    case pemu_ui::PointerButton::Middle:
        return 2;
    case pemu_ui::PointerButton::Secondary:
        return 4;
    case pemu_ui::PointerButton::Other:
        return 0;
    }
    // Reached only for a value outside the enumerators listed above.
    return 0;
}

std::uint8_t apply_button(std::uint8_t mask, pemu_ui::PointerButton button, pemu_ui::ButtonState state) {
    const std::uint8_t bit = vnc_button_bit(button);
    // For Other the bit is zero, so the mask comes back unchanged.
    return state == pemu_ui::ButtonState::Pressed ? static_cast<std::uint8_t>(mask | bit)
                                                  : static_cast<std::uint8_t>(mask & ~bit);
}

std::optional<std::uint32_t> vnc_keysym(const pemu_ui::KeyEvent& event) {
    if (event.state != pemu_ui::KeyState::Pressed) {
        return std::nullopt;
    }
    if (event.key.kind == pemu_ui::LogicalKey::Kind::Named) {
        if (auto keysym = named_keysym(event.key.named)) {
            return keysym;
        }
    }
    if (!event.text) {
        return std::nullopt;
    }
    return first_scalar(*event.text);
}

} // namespace remote::rfb
