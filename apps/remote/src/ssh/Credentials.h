#pragma once

// SSH secrets come from the environment at each connection attempt, never from a saved
// profile. Nothing here is ever formatted into a message or a log line.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/Result.h"

namespace remote::ssh {

/// Log in with this password (possibly empty: the server decides).
struct PasswordCredentials {
    std::string password;
};

/// Log in with the private key at `path`, unlocked with `passphrase` when one is set. The file
/// is read only when the worker authenticates.
struct KeyFileCredentials {
    std::string path;
    std::optional<std::string> passphrase;
};

/// Log in with a password or keyboard-interactive answers that the request's SecretSource
/// supplies (the keyring, then the window) as the server asks for them.
struct InteractiveCredentials {};

/// Log in with a public key from every source this machine has, tried in this order: `key`
/// (REMOTE_SSH_KEY), the server's IdentityFile lines (from the request), the SSH agent at
/// `agent_socket` when one is set, then `default_keys`. An encrypted key is opened with
/// `passphrase` (REMOTE_SSH_KEY_PASSPHRASE) when set, else with the request's passphrase hook.
struct PublicKeyCredentials {
    std::optional<std::string> key;
    std::optional<std::string> passphrase;
    std::optional<std::string> agent_socket;
    std::vector<std::string> default_keys;
};

using SshCredentials =
    std::variant<PasswordCredentials, KeyFileCredentials, PublicKeyCredentials, InteractiveCredentials>;

/// $HOME/.ssh/id_ed25519 then $HOME/.ssh/id_ecdsa; relative to the working directory when HOME
/// is unset. UI thread (any thread may call it).
std::array<std::string, 2> default_key_candidates();

/// The user to log in as: `profile_user` when it is not empty, else $USER when it is set, valid
/// UTF-8 and not empty, else "root". Any thread.
[[nodiscard]] std::string login_user(std::string_view profile_user);

/// The credentials for a connection attempt: a key when `use_key` (the profile logs in with a
/// public key), a password otherwise. Fails with "no SSH password: set REMOTE_SSH_PASSWORD" or
/// "no SSH key: set REMOTE_SSH_KEY or add ~/.ssh/id_ed25519". The key file is not opened here.
[[nodiscard]] support::Result<SshCredentials>
resolve_credentials(bool use_key, const std::array<std::string, 2>& candidates);

/// Every key source the environment offers for a public-key login: REMOTE_SSH_KEY and
/// REMOTE_SSH_KEY_PASSPHRASE, the agent named by SSH_AUTH_SOCK (when set and not empty), and
/// those of `candidates` that exist. Nothing is opened here. Any thread.
[[nodiscard]] PublicKeyCredentials resolve_public_key(const std::array<std::string, 2>& candidates);

/// Overwrites every password and passphrase `credentials` hold, so that they do not linger in
/// freed memory once the session that needed them ends. Worker thread.
void wipe_secrets(SshCredentials& credentials);

/// True when `credentials` and `identity_files` together name nothing to try.
[[nodiscard]] bool nothing_to_try(const PublicKeyCredentials& credentials,
                                  const std::vector<std::string>& identity_files);

} // namespace remote::ssh
