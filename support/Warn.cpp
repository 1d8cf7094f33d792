#include "support/Warn.h"

#include <errno.h>

#include <cstdio>

namespace support {

void warn(std::string_view text) {
    // glibc keeps the name the program was started with, without its folder.
    std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, static_cast<int>(text.size()), text.data());
}

} // namespace support
