#pragma once

// What a session worker asks the window for when it needs a secret, and what comes back. The
// question holds no secret; the answer does, and wipes it when it goes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/SecretText.h"

namespace remote::credentials {

/// The kind of secret, as the keyring's "kind" attribute spells it (see kind_text).
enum class SecretKind : std::uint8_t { SshPassword, SshKeyPassphrase, SshKeyboardInteractive, VncPassword };

/// "ssh-password", "ssh-key-passphrase", "ssh-keyboard-interactive" or "vnc-password".
[[nodiscard]] std::string_view kind_text(SecretKind kind);

/// One field the server wants filled; `echo` false means the typed text is hidden.
struct Prompt {
    std::string text;
    bool echo = false;
};

/// One question for the window. `server` is the machine that asks, as "host:port" (a jump host
/// asks under its own name). `name` and `instruction` come from a keyboard-interactive round
/// (often empty). `refusal` says in words why the previous answer was not accepted (empty on
/// the first question). `key_path` names the key whose passphrase is asked for.
struct CredentialQuestion {
    SecretKind kind = SecretKind::SshPassword;
    std::string server;
    std::string name;
    std::string instruction;
    std::vector<Prompt> prompts;
    std::string refusal;
    std::string key_path;
    /// True when a Secret Service answered, so the window may offer "Remember in keyring".
    bool keyring_available = false;
    /// Why there is no keyring, in one line, when `keyring_available` is false.
    std::string keyring_missing;
};

/// The window's answer: one response per prompt, in order, and whether to keep it.
struct CredentialAnswer {
    std::vector<SecretText> responses;
    bool remember = false;
};

} // namespace remote::credentials
