/*
 * Tracks the hover target the pointer rests on and when it arrived, shows its tooltip once tick
 * sees kShowDelay pass, and draws the box beside the anchor. m_target and m_shown together give
 * three states: nothing, pending and shown. m_dismissed remembers a dismissed text and anchor so
 * that the same spot stays quiet.
 */
#include "platform/ui/TooltipHost.h"

#include <algorithm>

#include "platform/ui/Surfaces.h"
#include "platform/ui/Theme.h"

namespace pemu_ui {

namespace {

constexpr double kPaddingX = 8;
constexpr double kPaddingY = 5;
constexpr double kGap = 6;
constexpr double kMargin = 4;
constexpr double kRadius = 6;
constexpr double kMaxWidth = 320;

} // namespace

std::optional<std::string> TooltipHost::shown_text() const {
    if (!shown()) {
        return std::nullopt;
    }
    return m_target->text;
}

bool TooltipHost::on_pointer(std::optional<std::string> text, const Rect& anchor, Instant now) {
    // A dismissal lasts only while the pointer keeps reporting the same text and anchor; any other
    // report, none included, lifts it.
    if (m_dismissed && (!text || m_dismissed->first != *text || m_dismissed->second != anchor)) {
        m_dismissed.reset();
    }
    if (!text || text->empty() || m_dismissed) {
        const bool was_shown = shown();
        m_target.reset();
        m_shown = false;
        return was_shown;
    }
    // A repeated target keeps its original since instant, so reports during the delay do not
    // restart it.
    if (m_target && m_target->text == *text && m_target->anchor == anchor) {
        return false;
    }
    // Moving on from a shown tooltip shows the next one at once: the user is already reading them.
    const bool warm = shown();
    m_target = Target{std::move(*text), anchor, now};
    // A new target returns true only when it shows at once; a pending one has nothing to paint
    // yet.
    m_shown = warm;
    return warm;
}

bool TooltipHost::dismiss() {
    if (!m_target) {
        return false;
    }
    const bool was_shown = m_shown;
    m_dismissed.emplace(m_target->text, m_target->anchor);
    m_target.reset();
    m_shown = false;
    return was_shown;
}

bool TooltipHost::tick(Instant now) {
    if (!pending() || now - m_target->since < kShowDelay) {
        return false;
    }
    m_shown = true;
    return true;
}

bool TooltipHost::draw_hover_tooltip(Scene& scene, TextRenderer& text, const Rect& bounds) const {
    if (!shown()) {
        return false;
    }
    const Colors& colors = Colors::dark();
    const TextStyle style{kTextSize, FontWeight::Medium, FontFamily::Sans, kMaxWidth, 0};
    const Size size = text.measure_styled(m_target->text, style);
    const double width = size.width + 2 * kPaddingX;
    const double height = size.height + 2 * kPaddingY;
    const Rect& anchor = m_target->anchor;
    double x0 = (anchor.x0 + anchor.x1) / 2 - width / 2;
    double y0 = anchor.y1 + kGap;
    // Example: bounds 0–400 wide, width 120 and anchor centre 390 give x0 = 330, which the clamp
    // below moves to 276.
    if (y0 + height > bounds.y1 - kMargin) {
        // No room below: above the anchor instead.
        y0 = anchor.y0 - kGap - height;
    }
    // The max keeps the clamp's upper bound at or above its lower bound, so a tooltip wider than
    // the bounds pins to the left margin.
    x0 = std::clamp(x0, bounds.x0 + kMargin, std::max(bounds.x0 + kMargin, bounds.x1 - kMargin - width));
    y0 = std::max(y0, bounds.y0 + kMargin);
    const Rect box{x0, y0, x0 + width, y0 + height};
    surface::card(scene, box, kRadius, Colors::lift(colors.panel, 0.04));
    text.draw_styled(scene, m_target->text, Point{x0 + kPaddingX, y0 + kPaddingY}, style, colors.strong_text);
    return true;
}

} // namespace pemu_ui
