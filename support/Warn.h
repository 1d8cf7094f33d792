#pragma once

#include <string_view>

namespace support {

/// Writes "PROGRAM: text" and a line end to standard error, PROGRAM being the running program's
/// own name, so a shared component's message names whichever program it runs in.
void warn(std::string_view text);

} // namespace support
