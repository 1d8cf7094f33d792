#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/ui/Geometry.h"
#include "platform/ui/Scene.h"
#include "platform/ui/TextRenderer.h"

namespace pemu_ui {

/// Hover tooltips for a whole window. The owner reports what the pointer is over; a tooltip
/// appears once the pointer has rested on the same thing for kShowDelay, measured on the frame
/// instants passed in (never the wall clock, so headless rendering and tests are
/// deterministic). Moving from one tooltip to another while one is shown switches at once.
/// Every call answers whether the window must repaint. UI thread only.
class TooltipHost {
public:
    using Instant = std::chrono::steady_clock::time_point;

    /// The pointer is over `anchor`, which offers `text` (none: nothing to explain).
    bool on_pointer(std::optional<std::string> text, const Rect& anchor, Instant now);
    /// Hides the tooltip (a click, a key, the pointer leaving). The same anchor does not show it
    /// again until the pointer has been somewhere else.
    bool dismiss();
    /// Advances time: shows a pending tooltip whose delay has passed.
    bool tick(Instant now);
    /// Draws the shown tooltip beside its anchor, kept inside `bounds`; false when none is shown.
    bool draw_hover_tooltip(Scene& scene, TextRenderer& text, const Rect& bounds) const;

    /// A tooltip is waiting for its delay: the owner wants another frame to show it in time.
    [[nodiscard]] bool pending() const { return m_target.has_value() && !m_shown; }
    [[nodiscard]] bool shown() const { return m_target.has_value() && m_shown; }
    [[nodiscard]] std::optional<std::string> shown_text() const;

    static constexpr std::chrono::milliseconds kShowDelay{500};
    static constexpr double kTextSize = 12;

private:
    struct Target {
        std::string text;
        Rect anchor;
        Instant since;
    };
    std::optional<Target> m_target;
    bool m_shown = false;
    /// The anchor a dismissal applies to, until the pointer leaves it.
    std::optional<std::pair<std::string, Rect>> m_dismissed;
};

} // namespace pemu_ui
