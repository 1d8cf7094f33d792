/*
 * Paints a segmented control and maps pointer positions to its segments, with both using the same
 * segments split so that painting and hit testing agree. paint draws the frame, then for each
 * label an inset tile when it is selected or a faint tint when it is only hovered, and then the
 * label centred in its segment.
 */
#include "platform/ui/ToggleGroup.h"

#include <algorithm>

#include "platform/ui/Surfaces.h"
#include "platform/ui/Theme.h"

namespace pemu_ui {

namespace {

constexpr double kHoverTint = 0.06;
constexpr double kLabelPadding = 6;

} // namespace

std::vector<Rect> ToggleGroup::segments(const Rect& rect, std::size_t count) {
    std::vector<Rect> out;
    out.reserve(count);
    // Count 0 skips the division and yields no segments. For x0 = 0, x1 = 100 and three segments
    // the width is 33.33…, giving 0–33.33, 33.33–66.67 and 66.67–100.
    const double width = count == 0 ? 0 : rect.width() / static_cast<double>(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The last segment ends exactly at the frame, whatever the rounding of the others.
        const double x1 = i + 1 == count ? rect.x1 : rect.x0 + width * static_cast<double>(i + 1);
        out.push_back(Rect{rect.x0 + width * static_cast<double>(i), rect.y0, x1, rect.y1});
    }
    return out;
}

std::optional<std::size_t> ToggleGroup::segment_at(const Rect& rect, std::size_t count, Point point) {
    const auto all = segments(rect, count);
    // The first segment whose rectangle contains the point wins.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].contains(point)) {
            return i;
        }
    }
    return std::nullopt;
}

void ToggleGroup::paint(Scene& scene, TextRenderer& text, const Rect& rect, std::span<const std::string_view> labels,
                        const ToggleGroupLook& look) {
    const Colors& colors = Colors::dark();
    surface::card(scene, rect, look.radius, colors.window_background);
    const auto parts = segments(rect, labels.size());
    // The tile sits kInset inside the frame, so its corners shrink by the same amount to stay
    // concentric, never below 0.
    const double inner_radius = std::max(0.0, look.radius - kInset);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Rect tile{parts[i].x0 + kInset, parts[i].y0 + kInset, parts[i].x1 - kInset, parts[i].y1 - kInset};
        const bool selected = look.selected == i;
        const bool hovered = look.hovered == i;
        if (selected) {
            surface::card(scene, tile, inner_radius, hovered ? Colors::lift(colors.raised_edge) : colors.raised_edge);
        } else if (hovered) {
            scene.fill(RoundedRect{tile, inner_radius}, with_alpha(Colors::lift(colors.panel, 0.5), kHoverTint));
        }
        // Labels are cut with an ellipsis at the tile width less padding on both sides: a 60-wide
        // tile allows 48. The floor of 1 matters because an ellipsis width of 0 means never cut.
        const TextStyle style{look.label_size, selected ? FontWeight::Semibold : FontWeight::Medium, FontFamily::Sans,
                              0, std::max(1.0, tile.width() - 2 * kLabelPadding)};
        const Size size = text.measure_styled(labels[i], style);
        // Centred on the whole segment, not the tile; measuring first shapes the layout that
        // draw_styled then takes from the renderer's cache.
        const Point origin{parts[i].x0 + (parts[i].width() - size.width) / 2,
                           parts[i].y0 + (parts[i].height() - size.height) / 2};
        text.draw_styled(scene, labels[i], origin, style, selected || hovered ? colors.strong_text : colors.muted_text);
    }
}

} // namespace pemu_ui
