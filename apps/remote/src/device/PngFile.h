#pragma once

#include <string>

#include "platform/callstream/DecodedFrame.h"
#include "support/Result.h"

namespace remote::device {

/// Writes an RGBA picture to a PNG file with the shared RGBA writer. Fails with a sentence
/// naming the path when the picture is empty, malformed or too large for Cairo, or the file
/// cannot be written. Any thread.
[[nodiscard]] support::Result<void> write_png(const pemu_callstream::decoder::DecodedFrame& picture,
                                              const std::string& path);

} // namespace remote::device
