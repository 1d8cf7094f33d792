#pragma once

// The window chrome's own surfaces: the navigation rail's separator and the panel that
// confirmations are asked in. Painting helpers for the UI thread, like the surfaces.

#include "platform/ui/Geometry.h"
#include "platform/ui/Scene.h"

namespace pemu_ui::chrome::shell {

/// The 1-wide vertical separator of the navigation rail: the pixel column just left of `x`
/// (pass the rail's right edge), from `y0` to `y1`. Filled rather than stroked, so it is one
/// sharp pixel wide at every whole display scale.
void chrome_hairline(Scene& scene, double x, double y0, double y1);

/// The confirmation panel's ground: a rounded panel in the theme's panel colour.
void panel_ground(Scene& scene, const Rect& rect, double radius);
/// The confirmation panel's 1-wide border, inside `rect`.
void panel_border(Scene& scene, const Rect& rect, double radius);

/// The colours behind these, for tests and for pages that match them.
Color hairline_color();
Color panel_border_color();

} // namespace pemu_ui::chrome::shell
