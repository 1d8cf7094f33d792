#pragma once

// A Cairo image surface as PNG bytes in memory, so that a screenshot is encoded on the UI
// thread and written out without waiting on the file.

#include <string>

#include "support/Result.h"

typedef struct _cairo_surface cairo_surface_t;

namespace pemu_ui::control {

/// The PNG encoding of `surface`. Fails with a sentence when Cairo cannot encode it. Any
/// thread that owns the surface.
[[nodiscard]] support::Result<std::string> surface_png(cairo_surface_t* surface);

} // namespace pemu_ui::control
