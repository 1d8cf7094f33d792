#pragma once

// Themed surfaces: the few shapes every page paints with, in the theme's colours. They only
// add operations to the scene they are given, on the thread that paints (the UI thread).

#include "platform/ui/Geometry.h"
#include "platform/ui/Scene.h"

namespace pemu_ui::surface {

/// A filled panel with rounded corners and a 1-wide edge just inside its outline, a little
/// lighter than the fill. The edge keeps a card visible on a ground of its own colour: a field
/// box in the window-background colour on the window background.
void card(Scene& scene, const Rect& rect, double radius, const Color& fill);

/// A capsule: corners of half the height.
void pill(Scene& scene, const Rect& rect, const Color& fill);

/// A 1-wide outline of a rounded rectangle, drawn inside `rect` so that it is crisp on whole
/// pixels and never spills into a neighbour.
void edge_outline(Scene& scene, const Rect& rect, double radius, const Color& color);

/// Colours to put on a coloured fill (a chip, a tinted card): an edge a little towards the
/// contrasting end and a readable text colour.
struct EdgeOn {
    Color edge;
    Color text;
};
/// `edge_on_with` at kDefaultContrast.
EdgeOn edge_on(const Color& fill);
/// `contrast` (0..100, clamped) is how far the text goes from the fill towards white on a dark
/// fill or towards black on a light one; the edge goes a third of that way.
EdgeOn edge_on_with(const Color& fill, int contrast);
inline constexpr int kDefaultContrast = 80;

} // namespace pemu_ui::surface
