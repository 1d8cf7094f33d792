/*
 * Writes pictures to PNG files through Cairo. write_png saves an existing surface and turns a
 * Cairo failure into an error that names the file. write_rgba_png first checks that the vector
 * holds width×height×4 bytes, for example 24 for 2x3. It then converts the pixels into a new
 * ARGB32 image surface and saves it through write_png; the surface handle destroys the surface
 * when it goes out of scope.
 */
#include "platform/ui/Png.h"

#include <cairo.h>
#include <fmt/format.h>

#include "support/CDeleter.h"
#include "platform/ui/CairoScene.h"

namespace pemu_ui {

using SurfacePtr = support::CHandle<cairo_surface_t, &cairo_surface_destroy>;

support::Result<void> write_png(cairo_surface_t* surface, const std::string& path) {
    cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        return support::fail(fmt::format("cannot write {}: {}", path, cairo_status_to_string(status)));
    }
    return {};
}

support::Result<void> write_rgba_png(const std::vector<std::uint8_t>& rgba, int width, int height,
                                     const std::string& path) {
    // Extra bytes past width×height×4 are ignored; a vector that is too short is refused before
    // any surface exists.
    if (width <= 0 || height <= 0 ||
        rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return support::fail(fmt::format("cannot write {}: no picture of {}x{} pixels", path, width, height));
    }
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // Cairo reports a failed creation through an error-status surface instead of null, so the
    // status is checked.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return support::fail(fmt::format("cannot write {}: picture too large", path));
    }
    // Cairo expects a flush before its pixel data is written directly and mark_dirty afterwards,
    // so that it does not rely on stale cached contents.
    cairo_surface_flush(surface.get());
    rgba_to_cairo_argb(rgba.data(), width, height, cairo_image_surface_get_data(surface.get()),
                       cairo_image_surface_get_stride(surface.get()));
    cairo_surface_mark_dirty(surface.get());
    return write_png(surface.get(), path);
}

} // namespace pemu_ui
