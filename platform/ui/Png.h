#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Result.h"

typedef struct _cairo_surface cairo_surface_t;

namespace pemu_ui {

/// Writes an image surface as PNG; the error names the file.
support::Result<void> write_png(cairo_surface_t* surface, const std::string& path);

/// Writes RGBA8 pixels (straight alpha, rows top to bottom) as PNG.
support::Result<void> write_rgba_png(const std::vector<std::uint8_t>& rgba, int width, int height,
                                     const std::string& path);

} // namespace pemu_ui
