#pragma once

// The private store of pinned SSH host keys, "known-hosts.json". There is no cache: every
// operation reads the file afresh and writes it back at once. All functions run to completion
// on the calling thread (the UI thread for trust and forget, the SSH worker for load and check)
// and report failures as English sentences.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/HostKeyCheck.h"
#include "ssh/HostKeyIdentity.h"
#include "support/Result.h"

namespace remote::ssh {

/// One pin: the host exactly as the profile saved it (no case folding, no resolution), the port,
/// and the identity of the key that host presented.
struct KnownHostEntry {
    std::string host;
    std::uint16_t port = 0;
    HostKeyIdentity identity;
    friend bool operator==(const KnownHostEntry&, const KnownHostEntry&) = default;
};

/// The whole file: the pins in insertion order.
struct KnownHosts {
    std::vector<KnownHostEntry> entries;
    friend bool operator==(const KnownHosts&, const KnownHosts&) = default;
};

/// Permissions of what the store creates.
inline constexpr unsigned kStoreDirectoryMode = 0700;
inline constexpr unsigned kStoreFileMode = 0600;

/// Where the store lives: `REMOTE_SSH_KNOWN_HOSTS` when set (checked, nothing created), else
/// "known-hosts.json" in $XDG_STATE_HOME/pemu/remote or $HOME/.local/state/pemu/remote. The
/// store directory is created (0700) when missing. Fails with the safety-check sentence, the
/// system's error text, or "no private state directory is available for SSH host trust".
[[nodiscard]] support::Result<std::string> resolve_store_path();

/// Reads the store at `path` after the file checks; an absent file is an empty store. Fails with
/// a check's sentence, the system's error text or the JSON reader's error text.
[[nodiscard]] support::Result<KnownHosts> load(const std::string& path);

/// Trusted when the first entry for (host, port) holds `identity`, Changed when it holds
/// another, NeedsTrust when there is none. Hosts compare byte for byte.
[[nodiscard]] HostKeyCheck check(const KnownHosts& store, std::string_view host, std::uint16_t port,
                                 const HostKeyIdentity& identity);

/// Replaces the file at `path` atomically (mode 0600) with the pretty-printed store. A failure
/// leaves the previous file untouched.
[[nodiscard]] support::Result<void> save(const std::string& path, const KnownHosts& store);

/// Pins `identity` for (host, port). Trusting the pinned identity again writes nothing; a
/// different pin fails with "a different trusted host key already exists; forget it before
/// retrusting".
[[nodiscard]] support::Result<void> trust(const std::string& path, std::string_view host, std::uint16_t port,
                                          const HostKeyIdentity& identity);

/// Removes every pin for (host, port); true when one was removed. Nothing is written when there
/// was none.
[[nodiscard]] support::Result<bool> forget(const std::string& path, std::string_view host, std::uint16_t port);

/// The file's bytes for a store: two-space indented JSON, no trailing newline. Fails only for
/// text that is not valid UTF-8.
[[nodiscard]] support::Result<std::string> serialize_known_hosts(const KnownHosts& store);

/// Parses the file's bytes. Unknown keys are ignored; a missing or duplicate key, a wrong type
/// or a port outside 0-65535 fails with the reader's sentence.
[[nodiscard]] support::Result<KnownHosts> parse_known_hosts(std::string_view text);

} // namespace remote::ssh
