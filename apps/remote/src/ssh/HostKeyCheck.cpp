/*
 * Builds HostKeyCheck values for each kind and turns them into a variant name or the sentence
 * shown to the user. Each factory fills only the members its kind uses and leaves the rest
 * default, so the defaulted equality compares like with like.
 */
#include "ssh/HostKeyCheck.h"

#include <fmt/format.h>

namespace remote::ssh {

HostKeyCheck HostKeyCheck::needs_trust(HostKeyIdentity observed) {
    HostKeyCheck check;
    check.kind = Kind::NeedsTrust;
    check.observed = std::move(observed);
    return check;
}

HostKeyCheck HostKeyCheck::changed(HostKeyIdentity expected, HostKeyIdentity received) {
    HostKeyCheck check;
    check.kind = Kind::Changed;
    check.expected = std::move(expected);
    // The received key goes into observed, the member NeedsTrust also uses, so the messages read
    // the presented key from one place.
    check.observed = std::move(received);
    return check;
}

HostKeyCheck HostKeyCheck::store_unavailable(std::string reason) {
    HostKeyCheck check;
    check.kind = Kind::StoreUnavailable;
    check.reason = std::move(reason);
    return check;
}

const char* host_key_check_name(HostKeyCheck::Kind kind) {
    switch (kind) {
    case HostKeyCheck::Kind::Trusted: return "Trusted";
    case HostKeyCheck::Kind::NeedsTrust: return "NeedsTrust";
    case HostKeyCheck::Kind::Changed: return "Changed";
    case HostKeyCheck::Kind::StoreUnavailable: return "StoreUnavailable";
    }
    // Reached only for a value outside the enum, which is reported as StoreUnavailable.
    return "StoreUnavailable";
}

std::string host_key_check_message(const HostKeyCheck& check, std::string_view host, std::uint16_t port) {
    switch (check.kind) {
    case HostKeyCheck::Kind::Trusted: return {};
    case HostKeyCheck::Kind::NeedsTrust:
        // Host "h" and port 22 give "SSH host key for h:22 needs explicit trust: ", then the
        // algorithm and fingerprint.
        return fmt::format("SSH host key for {}:{} needs explicit trust: {} {}", host, port,
                           check.observed.algorithm, check.observed.fingerprint);
    case HostKeyCheck::Kind::Changed:
        // Host and port come from the arguments, not from check.host and check.port.
        return fmt::format("SSH host key changed for {}:{}. Expected {} {}; received {} {}. Connection blocked.",
                           host, port, check.expected.algorithm, check.expected.fingerprint,
                           check.observed.algorithm, check.observed.fingerprint);
    case HostKeyCheck::Kind::StoreUnavailable: return "SSH host-key store is unavailable: " + check.reason;
    }
    // An out-of-range kind yields an empty message, as Trusted does.
    return {};
}

} // namespace remote::ssh
