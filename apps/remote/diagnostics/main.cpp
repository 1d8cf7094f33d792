// remote-inspect: diagnoses a Remote setup from the command line, without the window.

#include <cstdio>
#include <string_view>

#include "Commands.h"

namespace {

// Dispatches the first argument to its subcommand through a fixed name table, handing each handler
// the remaining arguments; a missing command, a help word or an unknown name is handled only after
// the table finds no match.
constexpr const char* kUsage =
    "usage: remote-inspect COMMAND ...\n"
    "  action encode|decode KIND JSON   print the canonical JSON of an action\n"
    "  doc list [--json]                list the saved connections\n"
    "  doc apply JSON                   apply one remote.action payload to the document\n"
    "  vt [--cols N] [--rows N] [--json]  feed standard input to a terminal and print its grid\n"
    "  ssh HOST PORT [--user U] [--public-key] [--send TEXT] [--seconds N] [--json]\n"
    "  trust list [--json] | trust add HOST PORT ALGORITHM FINGERPRINT | trust forget HOST PORT\n"
    "  vnc HOST PORT [--updates N] [--seconds N] [--png FILE] [--json]\n"
    "  device [--connect ENDPOINT_ID [--address HOST:PORT]] [--seconds N] [--pictures N] [--png FILE] [--json]\n"
    "  endpoint [--json]                print this machine's endpoint id\n";

} // namespace

int main(int argc, char** argv) {
    using namespace remote::inspect;
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    // May be empty when only the command is given; each handler decides whether that is valid.
    const Args args(argv + 2, argv + argc);
    struct Entry {
        std::string_view name;
        int (*run)(const Args&);
    };
    static constexpr Entry kCommands[] = {
        {"action", run_action_command}, {"doc", run_doc_command},       {"vt", run_vt_command},
        {"ssh", run_ssh_command},       {"trust", run_trust_command},   {"vnc", run_vnc_command},
        {"device", run_device_command}, {"endpoint", run_endpoint_command},
    };
    for (const auto& entry : kCommands) {
        if (entry.name == command) {
            return entry.run(args);
        }
    }
    // Help words are checked after the table, so they are reached only because no subcommand
    // carries those names.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // An unknown command prints usage to stderr and returns 2, the same code as a missing command.
    std::fprintf(stderr, "remote-inspect: unknown command \"%s\"\n%s", argv[1], kUsage);
    return 2;
}
