/*
 * Collects each frame's clickable rectangles, cuts each one to the innermost pushed clip, and
 * finds which region a point falls in. Clips nest, because each pushed clip is first intersected
 * with the one beneath it. Regions are searched from the last one added back to the first, so a
 * region painted later wins over one under it.
 */
#include "app/shell/HitRegions.h"

#include <algorithm>

namespace remote::app {

// When the rectangles do not overlap, the result has x1 below x0 or y1 below y0, so callers must
// check width and height.
pemu_ui::Rect intersect(const pemu_ui::Rect& a, const pemu_ui::Rect& b) {
    return pemu_ui::Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

void HitRegions::clear() {
    m_regions.clear();
    m_clips.clear();
}

void HitRegions::add(const pemu_ui::Rect& rect, UiCommand command) {
    const pemu_ui::Rect visible = m_clips.empty() ? rect : intersect(rect, m_clips.back());
    if (visible.width() <= 0 || visible.height() <= 0) {
        return;
    }
    m_regions.push_back(HitRegion{std::move(command), visible});
}

void HitRegions::push_clip(const pemu_ui::Rect& rect) {
    // The stack stores the clip after intersection, so its top is always the full effective clip
    // and add only needs to compare against back().
    m_clips.push_back(m_clips.empty() ? rect : intersect(rect, m_clips.back()));
}

void HitRegions::pop_clip() {
    // A pop with no clip pushed is ignored.
    if (!m_clips.empty()) {
        m_clips.pop_back();
    }
}

const HitRegion* HitRegions::top_at(pemu_ui::Point point) const {
    for (auto it = m_regions.rbegin(); it != m_regions.rend(); ++it) {
        if (it->rect.contains(point)) {
            return &*it;
        }
    }
    return nullptr;
}

} // namespace remote::app
