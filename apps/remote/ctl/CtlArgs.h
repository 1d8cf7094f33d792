#pragma once

// The command line of remote-ctl.

#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "support/Result.h"

namespace remote::ctl {

/// The usage text, printed on --help and after a usage error.
extern const char* const kUsage;

/// The longest --wait: a day, so that a typing slip cannot leave a script waiting for years.
inline constexpr double kMaxWaitSeconds = 86400.0;

struct CtlCommand {
    std::optional<pid_t> window; ///< --window PID
    std::string name;            ///< list, resources, do, poll, document, tree, act, terminal, screenshot
    bool help = false;           ///< --help: print the usage and succeed
    bool json = false;           ///< --json (resources, tree, terminal)
    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> args; ///< do: NAME=VALUE in order
    std::optional<double> wait_seconds;                    ///< do: --wait SECONDS
};

/// Reads the arguments after the program name. The error is one sentence naming the fault.
[[nodiscard]] support::Result<CtlCommand> parse_ctl_args(std::span<const std::string> args);

} // namespace remote::ctl
