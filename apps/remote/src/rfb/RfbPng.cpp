#include "rfb/RfbPng.h"

#include <cairo.h>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/CDeleter.h"

namespace remote::rfb {

namespace {

using SurfacePtr = support::CHandle<cairo_surface_t, &::cairo_surface_destroy>;

std::uint32_t premultiply(std::uint8_t component, std::uint8_t alpha) {
    return (std::uint32_t{component} * alpha + 127u) / 255u;
}

} // namespace

support::Result<void> write_framebuffer_png(const RfbFramebuffer& frame, const std::string& path) {
    if (frame.width() == 0 || frame.height() == 0) {
        return support::fail("the framebuffer is empty");
    }
    const int stride = ::cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, frame.width());
    if (stride <= 0) {
        return support::fail("the framebuffer is too wide for a PNG");
    }
    std::vector<std::uint8_t> argb(static_cast<std::size_t>(stride) * frame.height());
    const auto pixels = frame.pixels();
    for (std::size_t y = 0; y < frame.height(); ++y) {
        for (std::size_t x = 0; x < frame.width(); ++x) {
            const std::uint8_t* p = pixels.data() + (y * frame.width() + x) * 4;
            const std::uint32_t value = (std::uint32_t{p[3]} << 24) | (premultiply(p[0], p[3]) << 16) |
                                        (premultiply(p[1], p[3]) << 8) | premultiply(p[2], p[3]);
            std::memcpy(argb.data() + y * static_cast<std::size_t>(stride) + x * 4, &value, 4);
        }
    }
    SurfacePtr surface(::cairo_image_surface_create_for_data(argb.data(), CAIRO_FORMAT_ARGB32, frame.width(),
                                                             frame.height(), stride));
    if (const auto status = ::cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
        return support::fail(::cairo_status_to_string(status));
    }
    if (const auto status = ::cairo_surface_write_to_png(surface.get(), path.c_str());
        status != CAIRO_STATUS_SUCCESS) {
        return support::fail(std::string("cannot write ") + path + ": " + ::cairo_status_to_string(status));
    }
    return {};
}

} // namespace remote::rfb
