// remote-inspect doc: the saved connections in this user's connection document, and applying
// one document action to it exactly as the window does.

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "platform/actions/ActionHost.h"
#include "platform/actions/App.h"
#include "actions/ConnectionProfile.h"
#include "actions/RemoteAction.h"
#include "doc/ConnectionDocument.h"
#include "platform/doc/Persist.h"
#include "doc/RemoteActionKind.h"

namespace remote::inspect {

namespace {

// Serves the doc subcommand: list reads the saved profiles from the connection document and prints
// them as text lines or a JSON array, while apply decodes one action payload, opens the document
// and runs that action through a freshly built App and ActionHost. run_doc_command picks between
// them from the arguments, and every path ends in an exit code: 0 on success, 1 when the document
// or action fails, 2 for a malformed command line.
constexpr const char* kDocUsage = "usage: remote-inspect doc list [--json] | doc apply JSON\n"
                                  "  The document is PEMU_REMOTE_DOCUMENT, else the user's data folder.\n";

// Keys are inserted in a fixed order and ordered_json keeps that order, so the listing stays
// stable for scripts; the enum fields are written by their payload names, not their display text.
nlohmann::ordered_json profile_json(const actions::ConnectionProfile& p) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = p.id.to_string();
    out["name"] = p.name;
    out["host"] = p.host;
    out["port"] = p.port;
    out["user"] = p.user;
    out["kind"] = std::string(actions::kind_payload_name(p.kind));
    out["auth"] = std::string(actions::auth_payload_name(p.auth));
    out["group"] = p.group;
    out["favorite"] = p.favorite;
    out["presence"] = std::string(actions::presence_document_text(p.presence));
    out["last_used"] = p.last_used;
    return out;
}

// A port of 0 leaves the host bare, and only Ssh profiles with a user get a user@ prefix: host
// "h", port 22 and user "u" give "u@h:22", while the same profile of another kind gives "h:22".
std::string target_text(const actions::ConnectionProfile& p) {
    std::string target = p.port == 0 ? p.host : fmt::format("{}:{}", p.host, p.port);
    if (p.kind == actions::ConnectionKind::Ssh && !p.user.empty()) {
        target = fmt::format("{}@{}", p.user, target);
    }
    return target;
}

void print_profiles(const std::vector<actions::ConnectionProfile>& profiles, bool as_json) {
    if (as_json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& p : profiles) {
            list.push_back(profile_json(p));
        }
        // Indent 2, non-ASCII kept as is, and invalid UTF-8 in a field replaced rather than thrown
        // on, so one bad name cannot stop the listing; an empty list prints "[]".
        std::printf("%s\n",
                    list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
        return;
    }
    if (profiles.empty()) {
        std::printf("No saved connections.\n");
        return;
    }
    for (const auto& p : profiles) {
        std::printf("%s\n", fmt::format("{}  {}{}  {}  {}  {}  group \"{}\"  {}  {}", p.id.to_string(),
                                        p.favorite ? "* " : "", p.name, actions::kind_document_text(p.kind),
                                        target_text(p), actions::auth_document_text(p.auth), p.group,
                                        actions::presence_document_text(p.presence), p.last_used)
                                .c_str());
    }
}

// Any successful stat counts, a directory included; a stat that fails for any reason, such as a
// denied parent folder, is treated as no file.
bool file_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

int list(bool as_json) {
    auto path = pemu_ui::persist::resolve_document_path();
    if (!path) {
        std::fprintf(stderr, "remote-inspect: %s\n", path.error().c_str());
        return 1;
    }
    // Listing is read-only: a document that does not exist yet is not created here.
    if (!file_exists(*path)) {
        print_profiles({}, as_json);
        return 0;
    }
    auto document = pemu_ui::persist::open(*path);
    if (!document) {
        std::fprintf(stderr, "remote-inspect: %s\n", document.error().c_str());
        return 1;
    }
    print_profiles(doc::read_profiles(document->document()), as_json);
    return 0;
}

// The payload is decoded before the document is opened, so a malformed action fails with the
// decoder's own message and exit 1 without reaching the document.
int apply(const std::string& payload) {
    auto action = actions::decode_action(payload);
    if (!action) {
        std::fprintf(stderr, "%s\n", action.error().c_str());
        return 1;
    }
    auto document = pemu_ui::persist::open();
    if (!document) {
        std::fprintf(stderr, "remote-inspect: %s\n", document.error().c_str());
        return 1;
    }
    // The action kinds must be registered on this App before dispatch, since dispatch looks the
    // action up in this App's registry.
    pemu_ui::app::App app;
    doc::register_action_kinds(app);
    pemu_ui::ActionHost host;
    auto dispatched =
        doc::dispatch_document_action(host, app.action_registry(), document->document(), *action);
    if (!dispatched) {
        std::fprintf(stderr, "remote-inspect: %s\n", dispatched.error().to_string().c_str());
        return 1;
    }
    // On success the action is echoed in its encoded form, not as it was typed.
    std::printf("%s\n", actions::encode_action(*action).c_str());
    return 0;
}

} // namespace

// Help is honoured only as the sole argument; list takes nothing but an optional --json, and apply
// takes exactly one payload, so "list --json x" or a bare "apply" prints usage to stderr and
// returns 2.
int run_doc_command(const Args& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kDocUsage, stdout);
        return 0;
    }
    if (!args.empty() && args[0] == "list" &&
        (args.size() == 1 || (args.size() == 2 && args[1] == "--json"))) {
        return list(args.size() == 2);
    }
    if (args.size() == 2 && args[0] == "apply") {
        return apply(args[1]);
    }
    std::fputs(kDocUsage, stderr);
    return 2;
}

} // namespace remote::inspect
