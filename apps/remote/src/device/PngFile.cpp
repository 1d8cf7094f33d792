#include "device/PngFile.h"

#include <cstdint>
#include <cstring>

#include <cairo.h>

#include "support/CDeleter.h"

namespace remote::device {

namespace {

using SurfacePtr = support::CHandle<cairo_surface_t, &cairo_surface_destroy>;

// Cairo's image surfaces are limited to 32767 pixels a side.
constexpr std::uint32_t kMaxSide = 32767;

std::uint32_t premultiplied_argb(const std::uint8_t* rgba) {
    const std::uint32_t a = rgba[3];
    const auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (scale(rgba[0]) << 16) | (scale(rgba[1]) << 8) | scale(rgba[2]);
}

} // namespace

support::Result<void> write_png(const pemu_callstream::decoder::DecodedFrame& picture,
                                const std::string& path) {
    if (picture.width == 0 || picture.height == 0 || picture.width > kMaxSide || picture.height > kMaxSide ||
        picture.pixels.size() != std::size_t{picture.width} * picture.height * 4) {
        return support::fail("write " + path + ": the picture is empty or malformed");
    }
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(picture.width),
                                                  static_cast<int>(picture.height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return support::fail("write " + path + ": " +
                             cairo_status_to_string(cairo_surface_status(surface.get())));
    }
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        auto* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::uint32_t argb =
                premultiplied_argb(&picture.pixels[(std::size_t{y} * picture.width + x) * 4]);
            std::memcpy(row + std::size_t{x} * 4, &argb, 4);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        return support::fail("write " + path + ": " + cairo_status_to_string(status));
    }
    return {};
}

} // namespace remote::device
