/*
 * Runs one remote-ctl command, from arguments to an exit status and printed text. run_command
 * validates the arguments in checked_command and reads a piped set-value from input. It answers
 * help and list without a window; otherwise it picks a socket, connects once and hands off to
 * run_do, run_poll, a screenshot writer or run_simple. A step that ends the run returns a Stop
 * holding the status and a sentence, which run_ctl puts in output.err; regular output gathers in
 * output.out. Every window request goes through ask, which turns transport errors and refusals
 * into a status-1 Stop.
 */
#include "ctl/CtlCommands.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <variant>

#include <fmt/format.h>

#include "ctl/CtlArgs.h"
#include "ctl/CtlConnection.h"
#include "ctl/CtlFormat.h"
#include "ctl/CtlWindows.h"
#include "platform/ui/control/RequestIdText.h"
#include "support/UniqueFd.h"

namespace remote::ctl {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

/// How often `do --wait` asks whether the operation has finished.
constexpr std::chrono::milliseconds kPollInterval{50};

/// A run that stops early: its exit status and the sentence for standard error.
struct Stop {
    // One of kExitOk, kExitFailed, kExitUsage or kExitRunning.
    int status;
    // Empty when nothing goes to standard error, as on success or when poll has already put its
    // outcome on standard output.
    std::string message;
};

/// The member `name` of an answer, or null when it has none (a const object has no
/// operator[] for absent keys).
const Json& member(const Json& object, const char* name) {
    // One static null shared by every miss, so the returned reference stays valid after the call.
    static const Json kNull;
    if (!object.is_object()) {
        return kNull;
    }
    const auto it = object.find(name);
    return it != object.end() ? *it : kNull;
}

// An indent of -1 gives one line with no added whitespace. The replace handler puts U+FFFD in
// place of invalid UTF-8 rather than throwing.
std::string dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One "PID TITLE" line per window, as list prints them; empty when there are no windows.
std::string window_lines(const std::vector<RunningWindow>& windows) {
    std::string out;
    for (const auto& window : windows) {
        out += fmt::format("{} {}\n", window.pid, window.title);
    }
    return out;
}

// Returns either the socket path to connect to or the Stop that ends the run. With --window only
// that pid is looked up. Otherwise the scan must find exactly one window, answering or busy. None
// is status 1, and several is status 2 with the candidates listed, so the user can repeat with
// --window.
std::variant<std::string, Stop> chosen_socket(const CtlCommand& command) {
    if (command.window) {
        auto path = window_socket(*command.window);
        if (!path) {
            return Stop{kExitFailed, path.error()};
        }
        return *path;
    }
    auto scan = scan_windows();
    if (!scan) {
        return Stop{kExitFailed, scan.error()};
    }
    const auto& answering = scan->answering;
    const auto& busy = scan->busy;
    if (answering.empty() && busy.empty()) {
        return Stop{kExitFailed, "no window is running"};
    }
    if (answering.size() + busy.size() > 1) {
        std::string lines = window_lines(answering);
        for (const auto& window : busy) {
            lines += fmt::format("{} (not answering)\n", window.pid);
        }
        return Stop{kExitUsage, "several windows are running; choose one with --window PID:\n" + lines};
    }
    // A single window that was slow to say hello is still the one meant: the command waits for
    // it as long as for any answer.
    return (answering.empty() ? busy : answering).front().socket_path;
}

/// Asks the window (passing `pass_fd` along when not -1); a refusal becomes "CODE: MESSAGE"
/// with status 1.
std::variant<Json, Stop> ask(CtlConnection& connection, Json request, int pass_fd = -1) {
    // A failure of the connection itself keeps its own message.
    auto answer = connection.request(std::move(request), kAnswerLimit, pass_fd);
    if (!answer) {
        return Stop{kExitFailed, answer.error()};
    }
    // Any ok other than true is a refusal, whether false, null or a string.
    // {"ok":false,"error":{"code":"busy","message":"later"}} gives "busy: later", and an error
    // without string code and message gives the generic sentence.
    if ((*answer)["ok"] != true) {
        const Json& error = (*answer)["error"];
        const bool described = member(error, "code").is_string() && member(error, "message").is_string();
        return Stop{kExitFailed, described ? fmt::format("{}: {}", member(error, "code").get<std::string>(),
                                                         member(error, "message").get<std::string>())
                                           : std::string("the window refused")};
    }
    return std::move(*answer);
}

/// The outcome of a poll as text and status: completed, or the failure.
std::optional<Stop> poll_outcome(const Json& answer, CtlOutput& output) {
    // A missing outcome reads as null, matches none of the strings below and ends as an unknown
    // outcome.
    const Json& outcome = member(answer, "outcome");
    // No Stop means no result yet, so wait_for_operation keeps polling.
    if (outcome == "nothing_yet") {
        return std::nullopt;
    }
    if (outcome == "completed") {
        output.out += "completed\n";
        return Stop{kExitOk, {}};
    }
    const std::string message =
        member(answer, "message").is_string() ? member(answer, "message").get<std::string>() : std::string();
    // A failure goes to standard error. {"outcome":"failed","message":"disk"} without a string
    // code gives "failed: disk".
    if (outcome == "failed") {
        const std::string code = member(answer, "code").is_string()
                                     ? member(answer, "code").get<std::string>()
                                     : std::string("failed");
        return Stop{kExitFailed, fmt::format("{}: {}", code, message)};
    }
    if (outcome == "cancelled") {
        return Stop{kExitFailed, fmt::format("cancelled: {}", message)};
    }
    return Stop{kExitFailed, "the window answered an unknown outcome"};
}

Stop wait_for_operation(CtlConnection& connection, const std::string& request, double seconds,
                        CtlOutput& output) {
    // The deadline is fixed once. Fractional seconds such as 0.25 are converted to steady-clock
    // ticks, so a clock change cannot stretch the wait.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        // Each round sends a fresh poll on the same connection. A refusal or transport error ends
        // the wait with that Stop.
        auto answer = ask(connection, Json{{"op", "poll"}, {"request", request}});
        if (auto* stop = std::get_if<Stop>(&answer)) {
            return *stop;
        }
        if (auto outcome = poll_outcome(std::get<Json>(answer), output)) {
            return *outcome;
        }
        // Stops before a sleep that would pass the deadline. So --wait 0 asks exactly once and
        // then reports status 3 with the request id, which a later poll can use.
        if (Clock::now() + kPollInterval > deadline) {
            return Stop{kExitRunning, fmt::format("the operation is still running after {} s (request {})",
                                                  seconds, request)};
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

Stop run_do(CtlConnection& connection, const CtlCommand& command, CtlOutput& output) {
    // Sent as a JSON object of strings, so a NAME given twice keeps its last value.
    Json args = Json::object();
    for (const auto& [name, value] : command.args) {
        args[name] = value;
    }
    auto answer = ask(connection, Json{{"op", "do"},
                                       {"resource", command.operands[0]},
                                       {"action", command.operands[1]},
                                       {"args", std::move(args)}});
    if (auto* stop = std::get_if<Stop>(&answer)) {
        return *stop;
    }
    const Json& done = std::get<Json>(answer);
    // done means the action finished within this answer. accepted with a string request id means
    // it runs on.
    if (member(done, "outcome") == "done") {
        output.out += "done\n";
        return Stop{kExitOk, {}};
    }
    if (member(done, "outcome") != "accepted" || !member(done, "request").is_string()) {
        return Stop{kExitFailed, "the window answered an unknown outcome"};
    }
    const std::string request = member(done, "request").get<std::string>();
    // Without --wait, "accepted ID" is printed for a later poll command. With --wait, the same
    // connection polls that id.
    if (!command.wait_seconds) {
        output.out += fmt::format("accepted {}\n", request);
        return Stop{kExitOk, {}};
    }
    return wait_for_operation(connection, request, *command.wait_seconds, output);
}

/// One look at an accepted operation: its outcome on standard output, as a line a script reads.
Stop run_poll(CtlConnection& connection, const std::string& request, CtlOutput& output) {
    // Unlike poll_outcome, every known outcome goes to standard output with an empty Stop message,
    // so a script reads one line and the status. A missing code or message prints as an empty
    // word, for example "failed  " with two spaces.
    auto answer = ask(connection, Json{{"op", "poll"}, {"request", request}});
    if (auto* stop = std::get_if<Stop>(&answer)) {
        return *stop;
    }
    const Json& polled = std::get<Json>(answer);
    const auto text = [&](const char* name) {
        return member(polled, name).is_string() ? member(polled, name).get<std::string>() : std::string();
    };
    const Json& outcome = member(polled, "outcome");
    // The operation has no result yet: "running" with status 3.
    if (outcome == "nothing_yet") {
        output.out += "running\n";
        return Stop{kExitRunning, {}};
    }
    if (outcome == "completed") {
        output.out += "completed\n";
        return Stop{kExitOk, {}};
    }
    if (outcome == "failed") {
        output.out += fmt::format("failed {} {}\n", text("code"), text("message"));
        return Stop{kExitFailed, {}};
    }
    if (outcome == "cancelled") {
        output.out += fmt::format("cancelled {}\n", text("message"));
        return Stop{kExitFailed, {}};
    }
    return Stop{kExitFailed, "the window answered an unknown outcome"};
}

/// Asks for a screenshot written into `fd`, which the window gets with the request.
std::optional<Stop> ask_screenshot(CtlConnection& connection, int fd) {
    // The descriptor travels with the request's first bytes. nullopt means the window answered ok.
    auto answer = ask(connection, Json{{"op", "screenshot"}}, fd);
    if (auto* stop = std::get_if<Stop>(&answer)) {
        return *stop;
    }
    return std::nullopt;
}

/// The screenshot on standard output: written by the window into an anonymous file of ours
/// (never into our own standard output, whose flags the window would share), then copied.
Stop screenshot_to_output(CtlConnection& connection, CtlOutput& output) {
    // MFD_CLOEXEC keeps the anonymous file out of any program this process might exec. The window
    // gets a descriptor for the same open file, and this side reads back what it wrote.
    support::UniqueFd file(::memfd_create("remote-ctl-screenshot", MFD_CLOEXEC));
    if (!file) {
        return Stop{kExitFailed, fmt::format("cannot make room for the picture: {}", std::strerror(errno))};
    }
    if (auto stop = ask_screenshot(connection, file.get())) {
        return *stop;
    }
    std::array<char, 65536> chunk{};
    // pread with an explicit offset reads from the start, wherever the window's writes left the
    // shared file position.
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(file.get(), chunk.data(), chunk.size(), offset);
        // A read cut short by a signal is retried at the same offset.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Stop{kExitFailed, fmt::format("cannot read the picture back: {}", std::strerror(errno))};
        }
        if (n == 0) {
            break;
        }
        output.out.append(chunk.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    return Stop{kExitOk, {}};
}

/// The mode a new file gets under the process's umask.
mode_t new_file_mode() {
    // umask can be read only by setting it, so it is set to 0 and restored at once. A mask of 022
    // gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

/// The screenshot at `path`: the window writes into a new file beside it, which then takes the
/// path's place. Whatever was at the path (a link, a FIFO, an older picture) is replaced, never
/// written through, and a failure leaves it as it was.
Stop screenshot_to_file(CtlConnection& connection, const std::string& path, CtlOutput& output) {
    const std::filesystem::path target(path);
    // For /tmp/shot.png this is /tmp/.shot.png.XXXXXX. The path is absolute after checked_command,
    // so the parent is never empty.
    std::string temporary =
        fmt::format("{}/.{}.XXXXXX", target.parent_path().string(), target.filename().string());
    // mkostemp replaces the Xs with a unique suffix and creates the file with mode 0600. The umask
    // mode is applied only once the picture is finished.
    support::UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file) {
        return Stop{kExitFailed,
                    fmt::format("cannot create a file beside {}: {}", path, std::strerror(errno))};
    }
    // Each failure inside returns a Stop, after which the temporary file is unlinked. fchmod and
    // fsync come before the rename, so the target path never shows a partly written or owner-only
    // file.
    auto written = [&]() -> std::optional<Stop> {
        if (auto stop = ask_screenshot(connection, file.get())) {
            return stop;
        }
        if (::fchmod(file.get(), new_file_mode()) != 0 || ::fsync(file.get()) != 0) {
            return Stop{kExitFailed, fmt::format("cannot finish {}: {}", temporary, std::strerror(errno))};
        }
        file.reset();
        // rename replaces whatever was at path in one step, since the temporary sits in the same
        // directory.
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            return Stop{kExitFailed,
                        fmt::format("cannot put the picture at {}: {}", path, std::strerror(errno))};
        }
        return std::nullopt;
    }();
    // written is empty only after a successful rename, when the temporary name no longer exists.
    if (written) {
        ::unlink(temporary.c_str());
        return *written;
    }
    // The absolute, normalized path from checked_command.
    output.out += path + "\n";
    return Stop{kExitOk, {}};
}

// Covers resources, tree, terminal, act and document. The op is the command name, except terminal,
// which is sent as an inspect of the terminal topic. With --json the reply's member is printed as
// one JSON line; otherwise the CtlFormat text is printed.
Stop run_simple(CtlConnection& connection, const CtlCommand& command, CtlOutput& output) {
    const std::string& name = command.name;
    Json request{{"op", name}};
    if (name == "terminal") {
        request = Json{{"op", "inspect"}, {"topic", "terminal"}};
    } else if (name == "document") {
        // The payload goes as the original string, already checked by checked_command to be a JSON
        // object.
        request["payload"] = command.operands[0];
    } else if (name == "act") {
        request["node"] = command.operands[0];
        request["kind"] = command.operands[1];
        if (command.operands.size() == 3) {
            request["value"] = command.operands[2];
        }
    }
    auto answer = ask(connection, std::move(request));
    if (auto* stop = std::get_if<Stop>(&answer)) {
        return *stop;
    }
    Json& reply = std::get<Json>(answer);
    if (name == "resources") {
        output.out += command.json ? dump(reply["resources"]) + "\n" : resources_text(reply["resources"]);
    } else if (name == "tree") {
        output.out += command.json ? dump(reply["tree"]) + "\n" : tree_text(reply["tree"]);
    } else if (name == "terminal") {
        output.out += command.json ? dump(reply["data"]) + "\n" : terminal_text(reply["data"]);
    } else if (name == "act") {
        // act succeeds only when handled is exactly true. A missing or false handled is status 1.
        if (reply["handled"] != true) {
            return Stop{kExitFailed, fmt::format("no node \"{}\" took the action", command.operands[0])};
        }
        output.out += "handled\n";
    } else if (name == "document") {
        output.out += "done\n";
    }
    return Stop{kExitOk, {}};
}

// Checks that need more than the argument shapes, done before any window is contacted, so each
// failure is a usage error with status 2.
std::variant<CtlCommand, Stop> checked_command(std::span<const std::string> args) {
    auto command = parse_ctl_args(args);
    if (!command) {
        return Stop{kExitUsage, command.error() + "\n" + kUsage};
    }
    if (command->name == "document") {
        // With exceptions off, malformed text yields a discarded value. "{}" passes, while "[1]"
        // or "3" is refused as not an object.
        const Json payload = Json::parse(command->operands[0], nullptr, false);
        if (payload.is_discarded() || !payload.is_object()) {
            return Stop{kExitUsage, std::string("document takes one JSON object\n") + kUsage};
        }
    }
    // The request id must satisfy parse_request_id before any window is asked.
    if (command->name == "poll" && !pemu_ui::control::parse_request_id(command->operands[0])) {
        return Stop{kExitUsage, std::string("poll takes the request of an accepted action (32 hexadecimal "
                                            "digits)\n") +
                                    kUsage};
    }
    if (command->name == "screenshot" && command->operands[0] != "-") {
        // Printed as the window's absolute path, as it always was.
        std::error_code error;
        // A relative name resolves against the current directory, so shot.png in /work becomes
        // /work/shot.png. lexically_normal then drops "." and ".." segments without touching the
        // file system.
        const auto absolute = std::filesystem::absolute(command->operands[0], error);
        if (error) {
            return Stop{kExitUsage,
                        fmt::format("cannot resolve {}: {}\n", command->operands[0], error.message())};
        }
        command->operands[0] = absolute.lexically_normal().string();
        // A path ending in a separator, such as out/, keeps an empty file name after normalizing
        // and is refused, as is "/".
        if (!std::filesystem::path(command->operands[0]).has_filename()) {
            return Stop{kExitUsage, fmt::format("screenshot needs a file name, not {}\n{}",
                                                command->operands[0], kUsage)};
        }
    }
    return std::move(*command);
}

/// The value piped to `act ID set-value -`: everything on `input` but one final line ending (so
/// `echo secret |` works), at most kMaxInputValueBytes.
std::variant<Stop, std::string> value_from_input(std::istream& input) {
    // One byte more than the limit is read, so a value that is too long is told apart.
    std::string value(kMaxInputValueBytes + 1, '\0');
    // read stops at end of input or after limit+1 bytes, and gcount says how many arrived.
    // "secret\n" from echo gives 7 bytes, trimmed to 6.
    input.read(value.data(), static_cast<std::streamsize>(value.size()));
    value.resize(static_cast<std::size_t>(input.gcount()));
    // Checked before trimming, so exactly 65,536 bytes pass but 65,536 bytes plus a newline are
    // refused.
    if (value.size() > kMaxInputValueBytes) {
        return Stop{kExitUsage,
                    fmt::format("the value on standard input is longer than {} bytes", kMaxInputValueBytes)};
    }
    // Only one line ending is removed. "a\n\n" keeps "a\n", and "\r\n" goes as a pair.
    if (!value.empty() && value.back() == '\n') {
        value.pop_back();
        if (!value.empty() && value.back() == '\r') {
            value.pop_back();
        }
    }
    return value;
}

// Arguments are checked first, so a usage error never reads input or reaches a window. Help and
// list need no connection. Every other command selects one socket, connects once and makes all its
// requests over that connection.
Stop run_command(std::span<const std::string> args, CtlOutput& output, std::istream& input) {
    auto checked = checked_command(args);
    if (auto* stop = std::get_if<Stop>(&checked)) {
        return *stop;
    }
    CtlCommand& command = std::get<CtlCommand>(checked);
    // A set-value of "-" is replaced by the text from input. Any other value is sent as given.
    if (command.name == "act" && command.operands.size() == 3 && command.operands[1] == "set-value" &&
        command.operands[2] == "-") {
        // Read before the window is reached, so nobody typing slowly holds its socket.
        auto value = value_from_input(input);
        if (auto* stop = std::get_if<Stop>(&value)) {
            return *stop;
        }
        command.operands[2] = std::move(std::get<std::string>(value));
    }
    if (command.help) {
        output.out += kUsage;
        return Stop{kExitOk, {}};
    }
    if (command.name == "list") {
        // list uses running_windows rather than the scan, and prints only the answering windows'
        // lines.
        auto windows = running_windows();
        if (!windows) {
            return Stop{kExitFailed, windows.error()};
        }
        output.out += window_lines(*windows);
        return Stop{kExitOk, {}};
    }
    auto socket = chosen_socket(command);
    if (auto* stop = std::get_if<Stop>(&socket)) {
        return *stop;
    }
    auto connection = CtlConnection::connect(std::get<std::string>(socket));
    if (!connection) {
        return Stop{kExitFailed, connection.error()};
    }
    if (command.name == "do") {
        return run_do(*connection, command, output);
    }
    if (command.name == "poll") {
        return run_poll(*connection, command.operands[0], output);
    }
    // "-" sends the picture to standard output through a memory file. Any other operand is the
    // absolute path prepared by checked_command.
    if (command.name == "screenshot") {
        return command.operands[0] == "-" ? screenshot_to_output(*connection, output)
                                          : screenshot_to_file(*connection, command.operands[0], output);
    }
    return run_simple(*connection, command, output);
}

} // namespace

int run_ctl(std::span<const std::string> args, CtlOutput& output) {
    // Reads a piped set-value from the process's standard input.
    return run_ctl(args, output, std::cin);
}

int run_ctl(std::span<const std::string> args, CtlOutput& output, std::istream& input) {
    // The message is prefixed and given a final newline when it lacks one. Messages that already
    // end in one, such as usage text, keep theirs. The status passes through unchanged.
    const Stop stop = run_command(args, output, input);
    if (!stop.message.empty()) {
        output.err += "remote-ctl: " + stop.message;
        if (output.err.back() != '\n') {
            output.err += '\n';
        }
    }
    return stop.status;
}

} // namespace remote::ctl
