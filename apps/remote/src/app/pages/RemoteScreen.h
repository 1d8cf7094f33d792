#pragma once

#include <optional>

#include "app/WindowState.h"
#include "app/pages/PageContext.h"

namespace remote::app {

/// Where a remote picture lands in its area. `drawn` is the whole picture as placed (at 1:1 it
/// may reach past the area, so that pointer mapping stays exact); `visible` is the part of it
/// inside the area, the only part that takes pointer input.
struct PicturePlacement {
    pemu_ui::Rect drawn;
    pemu_ui::Rect visible;
    double scale = 1;
};

/// Scaled to fit: as large as the area allows, aspect kept. Otherwise at 1:1, cropped. Centred
/// either way. The picture has at least one pixel each way.
PicturePlacement place_picture(int width, int height, const pemu_ui::Rect& area, bool scale_to_fit);

/// The remote screen over `area`: black, then the picture (or the waiting line before the
/// first one). Returns where the picture went, if one was drawn.
std::optional<PicturePlacement> paint_remote_screen(PaintContext& ctx, const std::optional<pemu_ui::Image>& image,
                                                    const pemu_ui::Rect& area, bool scale_to_fit);

/// The remote pointer shape at `pointer` when it lies on the visible picture, scaled with the
/// picture and placed by its hot spot, clipped to the visible picture. Nothing for an empty shape.
void paint_remote_pointer(PaintContext& ctx, const RemotePointerShape& shape, const PicturePlacement& placement,
                          pemu_ui::Point pointer);

} // namespace remote::app
