/*
 * Encodes a Cairo surface as PNG into a std::string through Cairo's stream callback, which appends
 * each chunk Cairo hands it.
 */
#include "platform/ui/control/SurfacePng.h"

#include <cairo.h>
#include <fmt/format.h>

namespace pemu_ui::control {

namespace {

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    // Cairo calls this from C: nothing may be thrown through it.
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        // Returning an error status makes Cairo stop encoding, so surface_png reports the failure.
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

support::Result<std::string> surface_png(cairo_surface_t* surface) {
    std::string bytes;
    // bytes outlives the call, so the closure pointer stays valid for every callback.
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_bytes, &bytes);
    if (status != CAIRO_STATUS_SUCCESS) {
        return support::fail(fmt::format("cannot encode the picture: {}", cairo_status_to_string(status)));
    }
    return bytes;
}

} // namespace pemu_ui::control
