/*
 * Turns the words after the program name into a CtlCommand, or into a one-sentence error.
 * parse_ctl_args first takes any leading --window PID pairs and stops early on --help or -h. It
 * then takes the next word as the command name and looks up its Shape in kShapes.
 * parse_command_words reads the remaining words: options the shape allows, a -- that ends options,
 * operands, and for do the NAME=VALUE words after its two operands. It ends by checking the
 * operand count against the shape's range.
 */
#include "ctl/CtlArgs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace remote::ctl {

// The statuses listed at its end are the values of kExitOk, kExitFailed, kExitUsage and
// kExitRunning in CtlCommands.h.
const char* const kUsage =
    "usage: remote-ctl [--window PID] COMMAND ...\n"
    "  list                                   running windows, one line each: PID TITLE\n"
    "  resources [--json]                     resources and their actions\n"
    "  do RESOURCE ACTION [NAME=VALUE...] [--wait SECONDS]\n"
    "                                         run an action; --wait polls until it completes\n"
    "  poll REQUEST                           an accepted action's outcome: completed,\n"
    "                                         failed CODE MESSAGE, cancelled MESSAGE or running\n"
    "  document JSON                          dispatch one document action payload\n"
    "  tree [--json]                          the accessibility tree\n"
    "  act ID KIND [VALUE]                    a semantic action (activate, focus, toggle,\n"
    "                                         set-value, scroll-into-view, increment,\n"
    "                                         decrement, show-menu) on a node;\n"
    "                                         set-value - reads the value from standard input\n"
    "  terminal [--json]                      the live terminal's screen\n"
    "  screenshot FILE.png                    what the window shows, as PNG (- for standard output)\n"
    "With more than one window running, --window PID chooses one.\n"
    "Exit status: 0 success, 1 refused or failed, 2 usage error, 3 still running (poll, do --wait).\n";

namespace {

// What one command accepts: an operand count range, counted after options and NAME=VALUE words are
// taken out, and whether --json is allowed. --wait is tied to the name do rather than to a field
// here.
struct Shape {
    std::string_view name;
    std::size_t min_operands;
    std::size_t max_operands;
    bool takes_json;
};

// Searched by name in parse_ctl_args, and a name not listed is an unknown command. For example act
// takes 2 or 3 operands, so "act 7 focus" and "act 7 set-value x" pass and "act 7" fails.
constexpr std::array kShapes{
    Shape{"list", 0, 0, false},     Shape{"resources", 0, 0, true},   Shape{"do", 2, 2, false},
    Shape{"document", 1, 1, false}, Shape{"tree", 0, 0, true},        Shape{"act", 2, 3, false},
    Shape{"terminal", 0, 0, true},  Shape{"screenshot", 1, 1, false}, Shape{"poll", 1, 1, false},
};

// Accepts only a whole decimal number above zero. from_chars stops at the first non-digit, so
// "12x" leaves end short of the text's end and is refused. "", "0", "-5" and values beyond pid_t's
// range are refused as well.
support::Result<pid_t> parse_pid(std::string_view text) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || pid <= 0) {
        return support::fail(fmt::format("--window needs a process id, not \"{}\"", text));
    }
    return pid;
}

// from_chars reads forms such as "2.5" or "1e3", and also "inf" and "nan", which isfinite rejects.
// With the range check, "86400" passes and "86401" or "-1" fails.
support::Result<double> parse_seconds(std::string_view text) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds < 0 || seconds > kMaxWaitSeconds) {
        return support::fail(
            fmt::format("--wait needs seconds from 0 to {}, not \"{}\"", kMaxWaitSeconds, text));
    }
    return seconds;
}

/// Reads the command's own words after its name.
support::Result<void> parse_command_words(std::span<const std::string> words, const Shape& shape,
                                          CtlCommand& command) {
    // Set by a lone "--". Every later word, even one starting with "-", is then an operand or, for
    // do, a NAME=VALUE argument.
    bool operands_only = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!operands_only && word == "--") {
            operands_only = true;
        } else if (!operands_only && word == "--json" && shape.takes_json) {
            command.json = true;
        } else if (!operands_only && word == "--wait" && shape.name == "do") {
            // A trailing --wait has no value to read. Otherwise advancing i consumes the value, so
            // it is not seen again as an operand. A repeated --wait keeps the last value.
            if (i + 1 == words.size()) {
                return support::fail("--wait needs a number of seconds");
            }
            auto seconds = parse_seconds(words[++i]);
            if (!seconds) {
                return tl::unexpected(seconds.error());
            }
            command.wait_seconds = *seconds;
        } else if (!operands_only && word.size() > 1 && word.front() == '-') {
            return support::fail(fmt::format("{} does not take {}", shape.name, word));
        } else if (shape.name == "do" && command.operands.size() == 2) {
            const auto equals = word.find('=');
            if (equals == std::string::npos || equals == 0) {
                return support::fail(fmt::format("an action argument is NAME=VALUE, not \"{}\"", word));
            }
            command.args.emplace_back(word.substr(0, equals), word.substr(equals + 1));
        } else {
            command.operands.push_back(word);
        }
    }
    // For example "do print" has one operand and fails with "do takes 2 operands". act reports
    // "act takes 2 to 3 operands", and a maximum of 1 drops the plural s.
    if (command.operands.size() < shape.min_operands || command.operands.size() > shape.max_operands) {
        return support::fail(
            fmt::format("{} takes {} operand{}", shape.name,
                        shape.min_operands == shape.max_operands
                            ? fmt::format("{}", shape.min_operands)
                            : fmt::format("{} to {}", shape.min_operands, shape.max_operands),
                        shape.max_operands == 1 ? "" : "s"));
    }
    return {};
}

} // namespace

// --window pairs may repeat, and the last one wins. --help or -h before the command name returns
// at once with help set and ignores the rest. After the name, --help is refused as an option the
// command does not take.
support::Result<CtlCommand> parse_ctl_args(std::span<const std::string> args) {
    CtlCommand command;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            command.help = true;
            return command;
        }
        if (args[i] != "--window") {
            break;
        }
        if (i + 1 == args.size()) {
            return support::fail("--window needs a process id");
        }
        auto pid = parse_pid(args[++i]);
        if (!pid) {
            return tl::unexpected(pid.error());
        }
        command.window = *pid;
    }
    // Reached when args is empty or holds nothing but --window pairs.
    if (i == args.size()) {
        return support::fail("a command is missing");
    }
    command.name = args[i];
    const auto shape =
        std::find_if(kShapes.begin(), kShapes.end(), [&](const Shape& s) { return s.name == command.name; });
    if (shape == kShapes.end()) {
        return support::fail(fmt::format("unknown command \"{}\"", command.name));
    }
    // The words after the name go to the shape's parser, which adds to command without touching
    // window or name.
    if (auto parsed = parse_command_words(args.subspan(i + 1), *shape, command); !parsed) {
        return tl::unexpected(parsed.error());
    }
    return command;
}

} // namespace remote::ctl
