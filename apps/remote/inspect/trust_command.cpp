// Placeholder until the trust component lands; its owner replaces this file.

#include <cstdio>

#include "Commands.h"

namespace remote::inspect {

int run_trust_command(const Args&) {
    std::fputs("remote-inspect: the trust command is not part of this build yet\n", stderr);
    return 2;
}

} // namespace remote::inspect
