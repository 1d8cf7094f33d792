#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ssh/HostKeyIdentity.h"

namespace remote::ssh {

/// The outcome of checking a server's host key against the trust store. Only the members
/// that belong to the kind are filled:
/// - Trusted: nothing;
/// - NeedsTrust: `observed`, the key the server presented;
/// - Changed: `expected`, the pinned identity, and `observed`, the one received;
/// - StoreUnavailable: `reason`, why the store could not be located, validated or read.
struct HostKeyCheck {
    enum class Kind : std::uint8_t { Trusted, NeedsTrust, Changed, StoreUnavailable };

    Kind kind = Kind::Trusted;
    HostKeyIdentity observed;
    HostKeyIdentity expected;
    std::string reason;
    /// The server the check is about, as it was dialled (a jump host's or the target's resolved
    /// address and port): its key is pinned, or forgotten, under exactly these. Empty when the
    /// check was made without a server (review surfaces).
    std::string host;
    std::uint16_t port = 0;

    static HostKeyCheck trusted() { return {}; }
    static HostKeyCheck needs_trust(HostKeyIdentity observed);
    static HostKeyCheck changed(HostKeyIdentity expected, HostKeyIdentity received);
    static HostKeyCheck store_unavailable(std::string reason);
    /// This check, naming the server it is about.
    [[nodiscard]] HostKeyCheck about(std::string server_host, std::uint16_t server_port) const {
        HostKeyCheck named = *this;
        named.host = std::move(server_host);
        named.port = server_port;
        return named;
    }

    friend bool operator==(const HostKeyCheck&, const HostKeyCheck&) = default;
};

/// The variant name: "Trusted", "NeedsTrust", "Changed" or "StoreUnavailable".
const char* host_key_check_name(HostKeyCheck::Kind kind);

/// The sentence shown to the user for a check that blocked the connection to host:port
/// (the needs-explicit-trust, changed or store-unavailable message); empty for Trusted.
std::string host_key_check_message(const HostKeyCheck& check, std::string_view host, std::uint16_t port);

} // namespace remote::ssh
