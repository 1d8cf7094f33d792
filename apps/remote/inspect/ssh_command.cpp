// Placeholder until the ssh component lands; its owner replaces this file.

#include <cstdio>

#include "Commands.h"

namespace remote::inspect {

int run_ssh_command(const Args&) {
    std::fputs("remote-inspect: the ssh command is not part of this build yet\n", stderr);
    return 2;
}

} // namespace remote::inspect
