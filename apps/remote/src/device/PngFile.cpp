/*
 * Passes a decoded picture's pixels, width and height unchanged to the shared RGBA PNG writer and
 * returns its result.
 */
#include "device/PngFile.h"

#include "support/png/RgbaPng.h"

namespace remote::device {

support::Result<void> write_png(const pemu_callstream::decoder::DecodedFrame& picture,
                                const std::string& path) {
    return support::png::write_rgba_png(picture.pixels, picture.width, picture.height, path);
}

} // namespace remote::device
