#pragma once

// Running one remote-ctl command against a window.

#include <span>
#include <string>

namespace remote::ctl {

/// What a run printed: standard output and standard error, kept apart.
struct CtlOutput {
    std::string out;
    std::string err;
};

/// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRunning = 3;

/// Parses `args` (without the program name), finds the window and runs the command. Returns the
/// exit status: 0 success, 1 when the window refused or the operation failed, 2 on a usage
/// error (the usage is then in `output.err`), 3 when an operation is still running (`poll`, or
/// a `do --wait` whose time ran out).
[[nodiscard]] int run_ctl(std::span<const std::string> args, CtlOutput& output);

} // namespace remote::ctl
