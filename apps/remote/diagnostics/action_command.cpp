// remote-inspect action: reads a "remote.action" or "remote.operation" payload and prints its
// canonical JSON, so a payload written by hand or by another tool can be checked before use.

#include <cstdio>
#include <string>
#include <string_view>

#include "Commands.h"
#include "actions/RemoteAction.h"
#include "actions/RemoteOperation.h"
#include "support/Result.h"

namespace remote::inspect {

namespace {

constexpr const char* kActionUsage =
    "usage: remote-inspect action encode|decode KIND JSON\n"
    "  KIND is remote.action (document edits) or remote.operation (navigation and sessions).\n"
    "  Prints the canonical JSON of the payload, or the reader's error and exits 1.\n";

support::Result<std::string> canonical(std::string_view kind, std::string_view json) {
    if (kind == actions::kRemoteActionKind || kind == "action") {
        auto action = actions::decode_action(json);
        if (!action) {
            return support::fail(action.error());
        }
        return actions::encode_action(*action);
    }
    auto operation = actions::decode_operation(json);
    if (!operation) {
        return support::fail(operation.error());
    }
    return actions::encode_operation(*operation);
}

bool known_kind(std::string_view kind) {
    return kind == actions::kRemoteActionKind || kind == actions::kRemoteOperationKind || kind == "action" ||
           kind == "operation";
}

} // namespace

int run_action_command(const Args& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kActionUsage, stdout);
        return 0;
    }
    if (args.size() != 3 || (args[0] != "encode" && args[0] != "decode")) {
        std::fputs(kActionUsage, stderr);
        return 2;
    }
    if (!known_kind(args[1])) {
        std::fprintf(stderr, "remote-inspect: unknown action kind \"%s\"\n%s", args[1].c_str(), kActionUsage);
        return 2;
    }
    // Both directions read the payload exactly as the decoder does and write it back the way
    // the encoder does: what is printed is what the application itself would send.
    auto text = canonical(args[1], args[2]);
    if (!text) {
        std::fprintf(stderr, "%s\n", text.error().c_str());
        return 1;
    }
    std::printf("%s\n", text->c_str());
    return 0;
}

} // namespace remote::inspect
