#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Result.h"

namespace pemu_network {

/// A host name or address and a port, as written in the settings ("HOST:PORT", "[V6]:PORT").
struct ServerAddress {
    std::string host;
    std::uint16_t port = 0;

    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

/// The MQTT broker both ends meet on.
struct RendezvousSettings {
    ServerAddress server;
    bool tls = false;     ///< "mqtts://": TLS, checked against `ca_file` or the system's CAs
    std::string user;     ///< empty: no user name is sent
    std::string password; ///< empty: no password is sent
    std::string ca_file;  ///< empty: the system's certificate authorities
};

/// A TURN server and this user's own long-term credentials on it.
struct TurnSettings {
    ServerAddress server;
    std::string user;
    std::string password;
};

/// What `remote` and `remote-device-host` know about reaching devices beyond the local network,
/// from the settings file `$XDG_CONFIG_HOME/pemu/network.conf`:
///
///     # comment
///     rendezvous = mqtt://HOST:PORT        (or mqtts://HOST:PORT)
///     rendezvous_user = NAME
///     rendezvous_password = SECRET
///     rendezvous_ca = /ABSOLUTE/PATH.pem
///     stun = HOST:PORT
///     turn = HOST:PORT
///     turn_user = NAME
///     turn_password = SECRET
///
/// Blank lines and lines starting with '#' are skipped; a malformed line, an unknown key or a
/// key named a second time is named once in `problems` and skipped (the first value stays).
/// A value is everything after the first '=', without the blanks around it.
///
/// A plain value type; passwords are held only as long as the value lives and are never shown
/// in `problems`.
struct NetworkSettings {
    /// A file larger than this is refused whole rather than read into memory.
    static constexpr std::size_t kMaxFileBytes = 64 * 1024;
    /// A value longer than this (a name, a password, a path) is a malformed line.
    static constexpr std::size_t kMaxValueBytes = 1024;

    std::optional<RendezvousSettings> rendezvous;
    std::optional<ServerAddress> stun;
    std::optional<TurnSettings> turn;
    /// One sentence per skipped line or unusable combination, naming the file (and line).
    std::vector<std::string> problems;

    /// Whether any password is set, which makes the file a secret of its owner's.
    [[nodiscard]] bool holds_password() const;

    /// Reads the lines of `text` (from the file `path`, named in problems). Never fails.
    [[nodiscard]] static NetworkSettings parse(std::string_view text, const std::string& path);

    /// Reads the file at `path`; a missing file (or folder) is empty settings. Fails, naming the
    /// path, when the file exists but cannot be read, is not a regular file, exceeds
    /// kMaxFileBytes, or holds a password while it is not the user's own, group or others may
    /// read or write it, or its folder is another user's or may be written by others (whoever
    /// can read it may use the password; whoever can swap it may point us at their broker).
    [[nodiscard]] static support::Result<NetworkSettings> load(const std::string& path);

    /// `$XDG_CONFIG_HOME/pemu/network.conf`, or `~/.config/pemu/network.conf` when
    /// XDG_CONFIG_HOME is unset, empty or relative; nothing without an absolute HOME either.
    [[nodiscard]] static std::optional<std::string> default_path();
};

/// "HOST:PORT" with HOST a name, an IPv4 address or "[IPv6]" and PORT 1..65535.
[[nodiscard]] support::Result<ServerAddress> parse_server_address(std::string_view text);

} // namespace pemu_network
