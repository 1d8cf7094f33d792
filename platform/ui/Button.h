#pragma once

#include <string_view>

#include "platform/ui/Geometry.h"
#include "platform/ui/Scene.h"
#include "platform/ui/TextRenderer.h"

namespace pemu_ui {

enum class ButtonKind : std::uint8_t {
    Primary,     ///< the one action a page leads to: filled in the accent colour
    Secondary,   ///< any other action: a panel with an edge
    Destructive, ///< an action that loses something: tinted and outlined in the error colour
};

struct ButtonLook {
    ButtonKind kind = ButtonKind::Secondary;
    bool hovered = false;
    bool pressed = false;
};

/// A push button painted into a rectangle with its label centred. It holds no state: the owner
/// knows whether the pointer is over it and records its own hit region. UI thread only.
class Button {
public:
    static void paint(Scene& scene, TextRenderer& text, const Rect& rect, std::string_view label,
                      const ButtonLook& look);

    static constexpr double kRadius = 8;
    static constexpr double kLabelSize = 13.5;
    /// Room kept free on either side of the label; a longer label is cut with an ellipsis.
    static constexpr double kLabelPadding = 10;
};

} // namespace pemu_ui
