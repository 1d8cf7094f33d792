#pragma once

// The desktop keyring, reached through the Secret Service on the session bus. Each connection
// keeps at most one item per kind of secret, labelled with the connection's name and carrying
// these attributes (schema "org.pemu.Remote.Credential"):
//   connection-id  the connection's id
//   kind           ssh-password, ssh-key-passphrase or vnc-password
//   host, port, user  what the secret was given for
// An item is used only while host, port and user still match the profile: a lookup names all
// five attributes, and storing first removes the connection's older item of that kind.
// Every call talks to another process over D-Bus and may block: never call it on the UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/CredentialQuestion.h"
#include "credentials/SecretText.h"
#include "support/Result.h"

namespace remote::credentials {

/// Which connection, and the target a secret is given for.
struct SecretScope {
    std::string connection_id;
    std::string connection_name;
    std::string host;
    std::uint16_t port = 0;
    std::string user;
};

/// Worker threads (or any thread but the UI's). Stateless: the connection to the service is the
/// library's own, shared by the process.
class Keyring {
  public:
    /// Nothing when a Secret Service answers on the session bus, else the reason in one line.
    [[nodiscard]] static std::optional<std::string> unavailable_reason();
    /// The secret kept for `scope` and `kind`, nothing when there is none (or it was given for
    /// another host, port or user). Fails with the service's error.
    [[nodiscard]] static support::Result<std::optional<SecretText>> lookup(const SecretScope& scope,
                                                                           SecretKind kind);
    /// Keeps `secret` for `scope` and `kind`, replacing the connection's earlier item of that kind.
    [[nodiscard]] static support::Result<void> store(const SecretScope& scope, SecretKind kind,
                                                     const SecretText& secret);
    /// Removes every item kept for the connection.
    [[nodiscard]] static support::Result<void> forget(std::string_view connection_id);
};

} // namespace remote::credentials
