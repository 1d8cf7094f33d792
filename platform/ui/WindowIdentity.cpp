/*
 * Names the application to the window system through environment variables and turns the
 * descriptor's icon painter into window icon pixels. render_app_icon draws into a Cairo ARGB32
 * surface, then repacks the premultiplied native-endian words as straight-alpha RGBA bytes.
 * set_window_icon wraps those bytes in an SDL surface for the window. announce_app_id only takes
 * effect if it runs before SDL opens its video subsystem.
 */
#include "platform/ui/WindowIdentity.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <SDL2/SDL.h>
#include <cairo.h>

#include "platform/ui/CairoScene.h"
#include "platform/ui/TextRenderer.h"

namespace pemu_ui {

namespace {

/// The icon is drawn once at start-up; window managers scale it down for task bars.
constexpr int kWindowIconSide = 128;
// Caps the buffer at 1024 × 1024 × 4 bytes, which is 4 MiB.
constexpr int kMaxIconSide = 1024;

// These deleters let unique_ptr free each handle with its library's own call on every early
// return.
struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct SdlSurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};

/// Undoes Cairo's premultiplied alpha, so that antialiased edges keep their colour.
std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
    // The division rounds to the nearest value: a channel of 64 at alpha 128 gives (64·255 + 64) /
    // 128 = 128.
    return static_cast<std::uint8_t>(alpha == 0 ? 0 : (channel * 255 + alpha / 2) / alpha);
}

} // namespace

void announce_app_id(std::string_view app_id) {
    if (app_id.empty()) {
        return;
    }
    // setenv needs a NUL-terminated string, and a string_view need not end in one.
    const std::string id(app_id);
    // setenv copies the value; the last argument 0 keeps a class the user chose.
    ::setenv("SDL_VIDEO_X11_WMCLASS", id.c_str(), 0);
    ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", id.c_str(), 0);
}

std::vector<std::uint8_t> render_app_icon(const AppDescriptor& descriptor, int side) {
    // Sides from 1 to kMaxIconSide are accepted; anything else yields an empty vector, as does a
    // descriptor without a painter.
    if (!descriptor.paint_icon || side <= 0 || side > kMaxIconSide) {
        return {};
    }
    std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
    // Cairo reports a failed creation through the surface's status rather than a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return {};
    }
    {
        // This scope destroys the context, scene and caches before the pixels are read, so all
        // drawing has finished by then.
        std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
        TextRenderer text;
        ImageCache images;
        CairoScene scene(cr.get(), 1.0, text, images);
        descriptor.paint_icon(scene, static_cast<double>(side));
    }
    // Cairo requires a flush before its image data is read directly.
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // The stride may be wider than side·4, so each row is located by stride and not by width.
    const int stride = cairo_image_surface_get_stride(surface.get());
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4);
    for (int y = 0; y < side; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < side; ++x) {
            const std::uint32_t p = row[x];
            // An ARGB32 pixel is one native-endian word, with alpha in the top byte and then red,
            // green and blue.
            const std::uint32_t a = p >> 24;
            std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(side) +
                                       static_cast<std::size_t>(x)) *
                                      4];
            // Bytes are written R, G, B, A, which is the memory order of SDL_PIXELFORMAT_RGBA32.
            out[0] = unpremultiply((p >> 16) & 0xFF, a);
            out[1] = unpremultiply((p >> 8) & 0xFF, a);
            out[2] = unpremultiply(p & 0xFF, a);
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    return rgba;
}

void set_window_icon(SDL_Window* window, const AppDescriptor& descriptor) {
    std::vector<std::uint8_t> rgba = render_app_icon(descriptor, kWindowIconSide);
    // The window is checked only after rendering, and a null window leaves the rendered pixels
    // unused.
    if (rgba.empty() || window == nullptr) {
        return;
    }
    // The pitch is side·4 because the rgba rows are packed with no padding.
    std::unique_ptr<SDL_Surface, SdlSurfaceDeleter> icon(SDL_CreateRGBSurfaceWithFormatFrom(
        rgba.data(), kWindowIconSide, kWindowIconSide, 32, kWindowIconSide * 4, SDL_PIXELFORMAT_RGBA32));
    if (icon) {
        // SDL copies the pixels, so the buffer may go when this returns.
        SDL_SetWindowIcon(window, icon.get());
    }
}

} // namespace pemu_ui
