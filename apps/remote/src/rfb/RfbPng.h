#pragma once

#include <string>

#include "rfb/RfbFramebuffer.h"
#include "support/Result.h"

namespace remote::rfb {

/// Writes a framebuffer snapshot as a PNG file with the shared RGBA writer. Any thread; fails
/// with a sentence naming the path.
[[nodiscard]] support::Result<void> write_framebuffer_png(const RfbFramebuffer& frame,
                                                          const std::string& path);

} // namespace remote::rfb
