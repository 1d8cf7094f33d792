// Placeholder until the doc component lands; its owner replaces this file.

#include <cstdio>

#include "Commands.h"

namespace remote::inspect {

int run_doc_command(const Args&) {
    std::fputs("remote-inspect: the doc command is not part of this build yet\n", stderr);
    return 2;
}

} // namespace remote::inspect
