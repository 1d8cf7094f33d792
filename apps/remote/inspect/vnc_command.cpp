// Placeholder until the vnc component lands; its owner replaces this file.

#include <cstdio>

#include "Commands.h"

namespace remote::inspect {

int run_vnc_command(const Args&) {
    std::fputs("remote-inspect: the vnc command is not part of this build yet\n", stderr);
    return 2;
}

} // namespace remote::inspect
