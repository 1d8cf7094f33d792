// remote-inspect trust: lists, adds and forgets pinned SSH host keys in the application's own
// trust store, through the same operations and with the same messages as the window.

#include <cstdio>
#include <string>
#include <string_view>

#include "Commands.h"
#include "NumberArgs.h"
#include "ssh/TrustStore.h"

namespace remote::inspect {

namespace {

// Handles the trust subcommand: run_trust_command checks the verb, argument count, port and, for
// add, the fingerprint shape, then list, add and forget each resolve the store path and call the
// matching ssh trust-store operation, printing any error with a fixed prefix. Usage errors return
// 2 and store failures return 1.
constexpr const char* kUsage =
    "usage: remote-inspect trust list [--json] | trust add HOST PORT ALGORITHM FINGERPRINT | trust forget HOST PORT\n";
/// "SHA256:" followed by the 43 unpadded Base64 characters of a 32-byte digest.
constexpr std::size_t kFingerprintLength = 7 + 43;

// Any whole number from 0 to 65535 is accepted, 0 included; on failure out keeps its previous
// value.
bool parse_port(std::string_view text, std::uint16_t& out) {
    const auto value = parse_whole_number<std::uint16_t>(text, 0, 65535);
    out = value.value_or(out);
    return value.has_value();
}

// Checks shape only: "SHA256:" followed by 43 characters from A-Z, a-z, 0-9, + and / passes, while
// any '=' padding, a '-' or '_', or a different length fails.
bool is_fingerprint(std::string_view text) {
    if (text.size() != kFingerprintLength || text.substr(0, 7) != "SHA256:") {
        return false;
    }
    for (char c : text.substr(7)) {
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/';
        if (!base64) {
            return false;
        }
    }
    return true;
}

int fail_with(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

// With --json the store is printed through serialize_known_hosts; otherwise one line per entry of
// host, port, algorithm and fingerprint, and an empty store prints nothing.
int list(bool json) {
    auto path = ssh::resolve_store_path();
    if (!path) {
        return fail_with("Could not use private SSH host-key storage: " + path.error());
    }
    auto store = ssh::load(*path);
    if (!store) {
        return fail_with("SSH host-key store is unavailable: " + store.error());
    }
    if (json) {
        auto text = ssh::serialize_known_hosts(*store);
        if (!text) {
            return fail_with(text.error());
        }
        std::printf("%s\n", text->c_str());
        return 0;
    }
    for (const auto& entry : store->entries) {
        std::printf("%s %u %s %s\n", entry.host.c_str(), unsigned{entry.port}, entry.identity.algorithm.c_str(),
                    entry.identity.fingerprint.c_str());
    }
    return 0;
}

int add(const std::string& host, std::uint16_t port, const ssh::HostKeyIdentity& identity) {
    auto path = ssh::resolve_store_path();
    if (!path) {
        return fail_with("Could not use private SSH host-key storage: " + path.error());
    }
    if (auto trusted = ssh::trust(*path, host, port, identity); !trusted) {
        return fail_with("Could not save SSH host-key trust: " + trusted.error());
    }
    std::printf("Trusted %s %s for %s:%u.\n", identity.algorithm.c_str(), identity.fingerprint.c_str(), host.c_str(),
                unsigned{port});
    return 0;
}

int forget(const std::string& host, std::uint16_t port) {
    auto path = ssh::resolve_store_path();
    if (!path) {
        return fail_with("Could not use private SSH host-key storage: " + path.error());
    }
    // The result tells whether a pin was removed; a missing pin is not an error and still exits 0.
    auto removed = ssh::forget(*path, host, port);
    if (!removed) {
        return fail_with("Could not forget SSH host-key trust: " + removed.error());
    }
    std::puts(*removed ? "Forgot the local SSH host-key pin. Reconnect to review the next key before trusting it."
                       : "No local SSH host-key pin was found for this target.");
    return 0;
}

} // namespace

int run_trust_command(const Args& args) {
    // No arguments give an empty verb, which matches no branch and ends at the usage line.
    const std::string verb = args.empty() ? "" : args[0];
    std::uint16_t port = 0;
    if (verb == "list" && (args.size() == 1 || (args.size() == 2 && args[1] == "--json"))) {
        return list(args.size() == 2);
    }
    // A bad port here falls through to the usage line, while a bad fingerprint or an empty
    // algorithm gets its own message; both return 2.
    if (verb == "add" && args.size() == 5 && parse_port(args[2], port)) {
        if (!is_fingerprint(args[4]) || args[3].empty()) {
            std::fprintf(stderr, "remote-inspect trust: the fingerprint must be \"SHA256:\" and 43 Base64 characters\n");
            return 2;
        }
        return add(args[1], port, ssh::HostKeyIdentity{args[3], args[4]});
    }
    if (verb == "forget" && args.size() == 3 && parse_port(args[2], port)) {
        return forget(args[1], port);
    }
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace remote::inspect
