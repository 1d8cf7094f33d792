/*
 * Writes straight-alpha RGBA8 pixels or Cairo image surfaces as PNG, either to a file or into
 * memory. write_rgba_png checks the size and copies each pixel into a new ARGB32 surface as a
 * premultiplied 32-bit value. It then hands that surface to write_surface_png. encode_surface_png
 * instead streams Cairo's PNG output through append_bytes into a string. Every failure becomes a
 * Result error sentence built from the Cairo status.
 */
#include "support/png/RgbaPng.h"

#include <cstring>

#include <cairo.h>
#include <fmt/format.h>

#include "support/CDeleter.h"

namespace support::png {

namespace {

using SurfacePtr = CHandle<cairo_surface_t, &cairo_surface_destroy>;

} // namespace

Result<void> write_rgba_png(std::span<const std::uint8_t> rgba, std::size_t width, std::size_t height,
                            const std::string& path) {
    // The side limit comes first, so the byte count below cannot overflow.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        return fail(fmt::format("cannot write {}: a picture of {}x{} pixels cannot be saved", path, width, height));
    }
    // At kMaxSide a side the product is 32767 * 32767 * 4 = 4,294,705,156. That is just under
    // 2^32, so it fits even a 32-bit size_t.
    if (rgba.size() != width * height * 4) {
        return fail(fmt::format("cannot write {}: {} bytes do not make a {}x{} RGBA picture", path, rgba.size(),
                                width, height));
    }
    SurfacePtr surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
    if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
        return fail(fmt::format("cannot write {}: {}", path, cairo_status_to_string(status)));
    }
    // Cairo requires a flush before its pixel memory is written directly, and the mark_dirty after
    // the loop before it reads the surface again.
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Cairo rows may carry padding, so each destination row starts at y * stride, while source
    // rows are exactly width * 4 bytes apart.
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* src = rgba.data() + y * width * 4;
        unsigned char* row = data + y * stride;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t argb = premultiplied_argb(src + x * 4);
            // memcpy stores the value in native byte order, which is how ARGB32 keeps each pixel:
            // as one 32-bit word.
            std::memcpy(row + x * 4, &argb, 4);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return write_surface_png(surface.get(), path);
}

Result<void> write_surface_png(cairo_surface_t* surface, const std::string& path) {
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        return fail(fmt::format("cannot write {}: {}", path, cairo_status_to_string(status)));
    }
    return {};
}

namespace {

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    // Cairo calls this from C: nothing may be thrown through it.
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        // A status other than success makes cairo_surface_write_to_png_stream fail, so an
        // allocation failure here becomes encode_surface_png's error instead of an exception
        // crossing C code.
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

Result<std::string> encode_surface_png(cairo_surface_t* surface) {
    std::string bytes;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_bytes, &bytes);
    if (status != CAIRO_STATUS_SUCCESS) {
        return fail(fmt::format("cannot encode the picture: {}", cairo_status_to_string(status)));
    }
    return bytes;
}

} // namespace support::png
