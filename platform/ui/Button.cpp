/*
 * Paints a stateless push button. The kind picks the fill and the label colour, hover and press
 * adjust the fill, and the label is measured under a width limit and drawn centred in the
 * rectangle.
 */
#include "platform/ui/Button.h"

#include <algorithm>

#include "platform/ui/Surfaces.h"
#include "platform/ui/Theme.h"

namespace pemu_ui {

namespace {

constexpr double kHoverLift = 0.1;
constexpr double kPressedShade = 0.15;
constexpr double kDestructiveTint = 0.16;
constexpr double kDestructiveHoverTint = 0.28;
constexpr double kDestructivePressedTint = 0.4;

// Darkens by scaling each colour channel toward zero and keeps alpha: with amount 0.15, a channel
// of 0.8 becomes 0.68.
Color shaded(const Color& c, double amount) {
    return Color{c.r * (1 - amount), c.g * (1 - amount), c.b * (1 - amount), c.a};
}

/// A fill in its rest, hover and pressed states.
Color state_fill(const Color& rest, const ButtonLook& look) {
    // Pressed is checked first, so a pressed button under the pointer is shaded rather than
    // lifted.
    if (look.pressed) {
        return shaded(rest, kPressedShade);
    }
    return look.hovered ? Colors::lift(rest, kHoverLift) : rest;
}

} // namespace

void Button::paint(Scene& scene, TextRenderer& text, const Rect& rect, std::string_view label, const ButtonLook& look) {
    const Colors& colors = Colors::dark();
    Color label_color = colors.strong_text;
    switch (look.kind) {
    case ButtonKind::Primary:
        scene.fill(RoundedRect{rect, kRadius}, state_fill(colors.accent, look));
        // White text on the accent fill. Secondary keeps the strong text colour set above.
        label_color = Color{1, 1, 1, 1};
        break;
    case ButtonKind::Secondary:
        surface::card(scene, rect, kRadius, state_fill(colors.panel, look));
        break;
    case ButtonKind::Destructive: {
        // Picks the value passed to with_alpha for the error colour: 0.16 at rest, 0.28 hovered
        // and 0.4 pressed, with pressed taking precedence.
        const double tint = look.pressed   ? kDestructivePressedTint
                            : look.hovered ? kDestructiveHoverTint
                                           : kDestructiveTint;
        scene.fill(RoundedRect{rect, kRadius}, with_alpha(colors.error, tint));
        surface::edge_outline(scene, rect, kRadius, colors.error);
        label_color = surface::edge_on_with(colors.error, 40).text;
        break;
    }
    }
    const TextStyle style{kLabelSize, FontWeight::Semibold, FontFamily::Sans, 0,
                          std::max(1.0, rect.width() - 2 * kLabelPadding)};
    const Size size = text.measure_styled(label, style);
    // Centred from the measured size: in a 100-wide rect, a 60-wide label starts 20 in from x0,
    // and vertical placement works the same way.
    const Point origin{rect.x0 + (rect.width() - size.width) / 2, rect.y0 + (rect.height() - size.height) / 2};
    text.draw_styled(scene, label, origin, style, label_color);
}

} // namespace pemu_ui
