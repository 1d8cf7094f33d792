#pragma once

// Running one remote-ctl command against a window.

#include <iosfwd>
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
/// a `do --wait` whose time ran out). `act ID set-value -` takes the value from `input` (standard
/// input unless a test gives another), so a secret never appears among a process's arguments.
[[nodiscard]] int run_ctl(std::span<const std::string> args, CtlOutput& output, std::istream& input);
[[nodiscard]] int run_ctl(std::span<const std::string> args, CtlOutput& output);

/// The longest value `act ID set-value -` reads from standard input.
inline constexpr std::size_t kMaxInputValueBytes = 64 * 1024;

} // namespace remote::ctl
