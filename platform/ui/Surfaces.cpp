#include "platform/ui/Surfaces.h"

#include <algorithm>

#include "platform/ui/Theme.h"

namespace pemu_ui::surface {

namespace {

constexpr double kEdgeWidth = 1.0;
/// How much lighter a card's edge is than its fill.
constexpr double kCardEdgeLift = 0.1;

Color mix(const Color& from, const Color& to, double t) {
    return Color{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t, from.a};
}

double luminance(const Color& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

Rect inset(const Rect& r, double by) { return Rect{r.x0 + by, r.y0 + by, r.x1 - by, r.y1 - by}; }

} // namespace

void card(Scene& scene, const Rect& rect, double radius, const Color& fill) {
    scene.fill(RoundedRect{rect, radius}, fill);
    edge_outline(scene, rect, radius, Colors::lift(fill, kCardEdgeLift));
}

void pill(Scene& scene, const Rect& rect, const Color& fill) {
    scene.fill(RoundedRect{rect, std::max(0.0, rect.height() / 2)}, fill);
}

void edge_outline(Scene& scene, const Rect& rect, double radius, const Color& color) {
    // A stroke is centred on its path: half a width in, the line covers exactly the outer pixel.
    const double half = kEdgeWidth / 2;
    scene.stroke(RoundedRect{inset(rect, half), std::max(0.0, radius - half)}, kEdgeWidth, color);
}

EdgeOn edge_on(const Color& fill) { return edge_on_with(fill, kDefaultContrast); }

EdgeOn edge_on_with(const Color& fill, int contrast) {
    const double t = std::clamp(contrast, 0, 100) / 100.0;
    // A tinted fill (a chip at alpha 0.2) looks like the ground it lies on: judge the colour
    // that shows, not the fill's own.
    const Color& ground = Colors::dark().window_background;
    const Color shown = mix(ground, fill, std::clamp(fill.a, 0.0, 1.0));
    const bool dark = luminance(shown) < 0.5;
    const Color target = dark ? Color{1, 1, 1, 1} : ground;
    Color text = mix(fill, target, t);
    text.a = 1;
    Color edge = mix(fill, target, t / 3);
    edge.a = std::max(fill.a, 0.5);
    return EdgeOn{edge, text};
}

} // namespace pemu_ui::surface
