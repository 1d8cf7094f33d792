// Placeholder until the action component lands; its owner replaces this file.

#include <cstdio>

#include "Commands.h"

namespace remote::inspect {

int run_action_command(const Args&) {
    std::fputs("remote-inspect: the action command is not part of this build yet\n", stderr);
    return 2;
}

} // namespace remote::inspect
