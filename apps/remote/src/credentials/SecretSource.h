#pragma once

// Where a connection attempt's secrets come from once the environment had none (the caller
// reads REMOTE_SSH_PASSWORD and REMOTE_VNC_PASSWORD first, so scripts keep their overrides):
// the desktop keyring, then the window. A secret is kept in the keyring only after it worked,
// and only when the user asked for it to be remembered; a kept one that the server refuses is
// not offered again in that attempt, so the window asks and the new one replaces it.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "credentials/Asker.h"
#include "credentials/Keyring.h"

namespace remote::credentials {

/// One per connection attempt, owned by the worker that authenticates. Worker thread.
class SecretSource {
  public:
    /// `asker` empty: nobody can be asked (a tool without a window), and a question the keyring
    /// cannot answer fails with `no_window`. `use_keyring` false keeps the keyring out entirely.
    SecretSource(SecretScope scope, std::optional<Asker> asker, bool use_keyring, std::string no_window);

    /// The answer to `question`: from the keyring when the question asks for one hidden secret
    /// of a kind it keeps and this attempt has not offered it yet, else from the window.
    /// Fills in the question's keyring fields. Fails with the cancel or time-out sentence.
    [[nodiscard]] support::Result<CredentialAnswer> answer(CredentialQuestion question);
    /// The last answers were accepted: keeps an asked-for secret whose answer said "remember".
    /// A keyring that fails to store is not an error of the connection; nothing else happens.
    void worked();

    /// The kind a question's one hidden answer is kept under, if it is one the keyring keeps.
    [[nodiscard]] static std::optional<SecretKind> kept_kind(const CredentialQuestion& question);

  private:
    [[nodiscard]] std::optional<SecretText> from_keyring(SecretKind kind);
    void note_keyring();

    SecretScope m_scope;
    std::optional<Asker> m_asker;
    bool m_use_keyring;
    std::string m_no_window;
    std::optional<std::string> m_keyring_missing; // probed once, on the first question
    bool m_probed = false;
    std::set<SecretKind> m_offered;
    // What to keep once the server accepts, per kind: the latest asked answer with "remember"
    // on. A login may ask several rounds (a password, then a one-time code) before it is
    // accepted, so an earlier round's secret waits here for the end.
    std::map<SecretKind, SecretText> m_to_keep;
};

} // namespace remote::credentials
