#pragma once

#include <string>

#include "rfb/RfbFramebuffer.h"
#include "support/Result.h"

namespace remote::rfb {

/// Writes a framebuffer snapshot as a PNG file (through Cairo, converting RGBA8 to its
/// premultiplied ARGB32). Any thread; fails with Cairo's text for the problem.
[[nodiscard]] support::Result<void> write_framebuffer_png(const RfbFramebuffer& frame,
                                                          const std::string& path);

} // namespace remote::rfb
