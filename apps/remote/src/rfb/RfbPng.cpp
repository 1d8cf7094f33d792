/*
 * Saves a framebuffer's RGBA pixels as a PNG file through the shared writer.
 */
#include "rfb/RfbPng.h"

#include "support/png/RgbaPng.h"

namespace remote::rfb {

support::Result<void> write_framebuffer_png(const RfbFramebuffer& frame, const std::string& path) {
    return support::png::write_rgba_png(frame.pixels(), frame.width(), frame.height(), path);
}

} // namespace remote::rfb
