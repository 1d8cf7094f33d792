#pragma once

// Runs the built remote-inspect binary for the command tests.

#include <string>
#include <vector>

namespace remote::inspect::test {

struct InspectRun {
    int status = -1;
    std::string output; ///< standard output and standard error together
};

/// Runs remote-inspect with `args` (passed as separate words, never through a shell's
/// parsing) in this process's environment, and waits for it.
InspectRun run_inspect(const std::vector<std::string>& args);

} // namespace remote::inspect::test
