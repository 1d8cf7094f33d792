#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "credentials/SecretSource.h"
#include "ssh/Credentials.h"
#include "support/Channel.h"
#include "support/Result.h"

namespace remote::ssh {

/// One server dialled on the way to the target (a ProxyJump hop): its address and port as
/// dialled (its host key is checked and pinned under exactly these), the user it logs in as and
/// its IdentityFile lines, already expanded.
struct SshEndpoint {
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    std::vector<std::string> identity_files;
};

/// Asked on the worker thread for the passphrase of the encrypted key at `key_path`; nothing
/// declines, and the key is then skipped with a note. It may block the worker while a person
/// answers; whatever it returns is wiped once the session ends. `refusal` says why the previous
/// answer failed (empty the first time).
using AskPassphrase = std::function<std::optional<credentials::SecretText>(const std::string& key_path,
                                                                           const std::string& refusal)>;

/// Everything a session needs, built by the session controller on the UI thread (trust-store
/// path, credentials, user, host, port) and moved to the worker. Holds a secret: never log it.
struct SshRequest {
    std::string host;        ///< as dialled: the profile's, or its HostName from ~/.ssh/config
    std::string user;        ///< already resolved (profile, else User, else $USER, else "root")
    std::string known_hosts; ///< trust-store file from resolve_store_path()
    SshCredentials credentials;
    std::uint16_t port = 22;
    /// The size the PTY request announces: the window's grid when it is laid out, else 80×24.
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    /// Where InteractiveCredentials take their answers (the keyring, then the window); shared
    /// with `ask_passphrase`. Used on the worker thread only. Empty with other credentials.
    std::shared_ptr<credentials::SecretSource> secrets;
    /// The target's IdentityFile lines, tried after REMOTE_SSH_KEY (public-key login only).
    std::vector<std::string> identity_files;
    /// The jump hosts, in dialling order; empty to dial the target directly.
    std::vector<SshEndpoint> jumps;
    /// Asks for an encrypted key's passphrase when none is known; empty: such keys are skipped.
    AskPassphrase ask_passphrase;
    /// Lines written to the terminal before anything else (notes about ~/.ssh/config).
    std::vector<std::string> notes;
};

/// A terminal size in cells, as the window-change request carries it.
struct WindowSize {
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

/// The answer to an acknowledged write: success, or the library's error text.
using Acknowledgement = support::Result<void>;

/// One command on the input queue: write `bytes` to the channel and, when `acknowledgement` is
/// set (SendAcknowledged), report the outcome through it. An acknowledgement whose worker ends
/// first is dropped unanswered, so its receiver sees the channel close. A command with
/// `window` set sends the window-change request with that size instead (its bytes are empty).
struct SshInput {
    std::string bytes;
    std::optional<support::Sender<Acknowledgement>> acknowledgement;
    std::optional<WindowSize> window;
};

/// One piece of shell output, as it arrived in one channel data message.
using OutputChunk = std::string;

} // namespace remote::ssh
