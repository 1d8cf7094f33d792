#pragma once

#include <optional>
#include <vector>

#include "app/UiCommand.h"
#include "platform/ui/Geometry.h"

namespace remote::app {

/// A clickable rectangle and the command it stands for.
struct HitRegion {
    UiCommand command;
    pemu_ui::Rect rect;
};

/// The clickable regions of one frame, in painting order. A page that paints inside a clipped
/// viewport pushes the same clip here, so a region scrolled out of the viewport (a list row
/// under the header) is cut to what is visible and cannot take clicks meant for what is drawn
/// above it. UI thread only.
class HitRegions {
public:
    void clear();
    /// Adds `rect` cut to the current clip; a region clipped away entirely is dropped.
    void add(const pemu_ui::Rect& rect, UiCommand command);
    void push_clip(const pemu_ui::Rect& rect);
    void pop_clip();

    /// The region painted last among those containing `point`, or none.
    [[nodiscard]] const HitRegion* top_at(pemu_ui::Point point) const;
    [[nodiscard]] const std::vector<HitRegion>& regions() const { return m_regions; }

private:
    std::vector<HitRegion> m_regions;
    std::vector<pemu_ui::Rect> m_clips;
};

/// The intersection of two rectangles; empty (zero or negative size) when they do not meet.
[[nodiscard]] pemu_ui::Rect intersect(const pemu_ui::Rect& a, const pemu_ui::Rect& b);

} // namespace remote::app
