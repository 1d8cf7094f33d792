/*
 * Paints the shell's rail separator and confirmation panel in the dark theme's colours; the panel
 * border is the hairline colour lifted by 0.08.
 */
#include "platform/ui/ShellChrome.h"

#include "platform/ui/Surfaces.h"
#include "platform/ui/Theme.h"

namespace pemu_ui::chrome::shell {

Color hairline_color() { return Colors::dark().raised_edge; }

Color panel_border_color() { return Colors::lift(Colors::dark().raised_edge, 0.08); }

void chrome_hairline(Scene& scene, double x, double y0, double y1) {
    // The rectangle spans x - 1 to x, so the filled column ends exactly at x.
    scene.fill(RectShape{Rect{x - 1, y0, x, y1}}, hairline_color());
}

void panel_ground(Scene& scene, const Rect& rect, double radius) {
    scene.fill(RoundedRect{rect, radius}, Colors::dark().panel);
}

void panel_border(Scene& scene, const Rect& rect, double radius) {
    surface::edge_outline(scene, rect, radius, panel_border_color());
}

} // namespace pemu_ui::chrome::shell
