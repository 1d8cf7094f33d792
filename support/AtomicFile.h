#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/Result.h"

namespace support {

/// Replaces the file at `path` with `bytes`: a temporary file in the same folder, created
/// with `mode`, is written and fsynced, renamed over `path`, and the folder is fsynced.
/// On any failure the temporary file is removed and the old file is left as it was.
/// The error names the step and the system's reason.
[[nodiscard]] Result<void> atomic_replace(const std::string& path, std::string_view bytes, mode_t mode);

} // namespace support
