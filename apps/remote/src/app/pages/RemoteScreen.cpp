/*
 * Places a remote picture in an area of the page and paints it, then paints the remote pointer
 * shape over it. place_picture works out the scale, the rectangle the whole picture covers and the
 * part of it inside the area. paint_remote_screen calls it after painting black under non-native
 * pictures, adds black bars around native ones, and draws the picture through an image brush under
 * a clip. The placement it returns is what paint_remote_pointer needs to scale the shape, place it
 * and decide whether the pointer is over the picture at all.
 */
#include "app/pages/RemoteScreen.h"

#include <algorithm>
#include <cmath>

#include "app/shell/HitRegions.h"

namespace remote::app {

using pemu_ui::Rect;

// Example: a 1920x1080 picture in an area 960 wide and 720 high, fitted, gets scale min(0.5,
// 0.667) = 0.5, so it is 960x540 placed 90 below the area's top, with 90-high bars above and
// below. At 1:1 the same picture starts 480 left of the area and 180 above it, so drawn reaches
// past every edge and visible is the area itself.
PicturePlacement place_picture(int width, int height, const Rect& area, bool scale_to_fit) {
    // Clamping to one pixel keeps the divisions below finite for a zero or negative size.
    const double w = std::max(width, 1);
    const double h = std::max(height, 1);
    // The scale is not capped at 1, so fitting also enlarges a picture smaller than the area.
    const double scale = scale_to_fit ? std::min(area.width() / w, area.height() / h) : 1.0;
    const double left = area.x0 + (area.width() - w * scale) / 2;
    const double top = area.y0 + (area.height() - h * scale) / 2;
    const Rect drawn{left, top, left + w * scale, top + h * scale};
    return PicturePlacement{drawn, intersect(drawn, area), scale};
}

namespace {

/// Black over `area` except `covered`: the bars beside and above and below a picture.
void fill_around(PaintContext& ctx, const Rect& area, const Rect& covered) {
    const pemu_ui::Color black{0, 0, 0, 1};
    const Rect inner = intersect(covered, area);
    // When the picture does not overlap the area, nothing is left uncovered, so the whole area
    // goes black.
    if (inner.width() <= 0 || inner.height() <= 0) {
        ctx.scene.fill(pemu_ui::RectShape{area}, black);
        return;
    }
    // The top and bottom bars span the full width; the side bars span only the picture's height,
    // so no two bars overlap.
    const Rect bars[] = {
        {area.x0, area.y0, area.x1, inner.y0},
        {area.x0, inner.y1, area.x1, area.y1},
        {area.x0, inner.y0, inner.x0, inner.y1},
        {inner.x1, inner.y0, area.x1, inner.y1},
    };
    // A bar is empty where the picture touches that edge (a fitted picture as wide as the area has
    // no side bars) and is skipped.
    for (const Rect& bar : bars) {
        if (bar.width() > 0 && bar.height() > 0) {
            ctx.scene.fill(pemu_ui::RectShape{bar}, black);
        }
    }
}

} // namespace

std::optional<PicturePlacement> paint_remote_screen(PaintContext& ctx, const std::optional<pemu_ui::Image>& image,
                                                    const Rect& area, bool scale_to_fit) {
    // A picture in the window's own format is drawn opaque (over black): only the bars around
    // it need painting. Others may be translucent and get the black beneath them.
    const bool opaque = image && image->layout == pemu_ui::PixelLayout::Native && image->width > 0 &&
                        image->height > 0;
    // Without a native picture the whole area is black, so no bars are painted later.
    if (!opaque) {
        ctx.scene.fill(pemu_ui::RectShape{area}, pemu_ui::Color{0, 0, 0, 1});
    }
    // With no picture yet, or an empty one, no placement is returned, so the caller paints no
    // pointer shape.
    if (!image || image->width <= 0 || image->height <= 0) {
        ctx.text.draw_text(ctx.scene, "Connected \u2014 waiting for the first framebuffer update\u2026",
                           {area.x0 + 24, area.y0 + 24}, 13, ctx.colors.muted_text);
        return std::nullopt;
    }
    const auto placement = place_picture(image->width, image->height, area, scale_to_fit);
    if (opaque) {
        // Whole device pixels: a picture edge that falls inside a pixel leaves no seam.
        const Rect snapped{std::ceil(placement.drawn.x0), std::ceil(placement.drawn.y0),
                           std::floor(placement.drawn.x1), std::floor(placement.drawn.y1)};
        // The snapped edges round inwards, so with drawn.x0 at 90.4 the left bar reaches 91 and
        // covers the pixel the picture only partly fills.
        fill_around(ctx, area, snapped);
    }
    // At 1:1 every remote pixel is one sharp square; scaled pictures are smoothed.
    const auto filter = scale_to_fit ? pemu_ui::ImageFilter::Auto : pemu_ui::ImageFilter::Nearest;
    // The clip keeps a 1:1 picture that reaches past the area from painting outside it.
    ctx.scene.push_clip(area);
    // The rectangle is in picture pixels; the transform scales it by placement.scale and moves it
    // to drawn's corner, so it lands exactly on drawn.
    ctx.scene.fill(pemu_ui::RectShape{Rect{0, 0, static_cast<double>(image->width), static_cast<double>(image->height)}},
                   pemu_ui::ImageBrush{*image, filter},
                   pemu_ui::Affine::scale_translate(placement.scale, placement.drawn.x0, placement.drawn.y0));
    ctx.scene.pop_clip();
    return placement;
}

void paint_remote_pointer(PaintContext& ctx, const RemotePointerShape& shape, const PicturePlacement& placement,
                          pemu_ui::Point pointer) {
    const Rect& v = placement.visible;
    const auto& image = shape.image;
    // The far edges of visible are excluded; a pointer outside it, or an empty shape, paints
    // nothing.
    if (image.width <= 0 || image.height <= 0 || pointer.x < v.x0 || pointer.x >= v.x1 || pointer.y < v.y0 ||
        pointer.y >= v.y1) {
        return;
    }
    // The hot spot is in remote pixels and is scaled with the picture: at scale 0.5 a hot spot at
    // (4, 6) puts the shape's corner 2 left of and 3 above the pointer.
    const double left = pointer.x - shape.hot_x * placement.scale;
    const double top = pointer.y - shape.hot_y * placement.scale;
    // Clipping to visible keeps a shape near the picture's edge off the black bars.
    ctx.scene.push_clip(v);
    ctx.scene.fill(pemu_ui::RectShape{Rect{0, 0, static_cast<double>(image.width), static_cast<double>(image.height)}},
                   pemu_ui::ImageBrush{image, pemu_ui::ImageFilter::Nearest},
                   pemu_ui::Affine::scale_translate(placement.scale, left, top));
    ctx.scene.pop_clip();
}

} // namespace remote::app
