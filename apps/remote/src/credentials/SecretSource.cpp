/*
 * Answers a worker's credential questions from the keyring first, then from the window through the
 * Asker, and holds remembered answers until worked() is called after the server accepted them.
 * answer() probes the keyring once per source, looks up a kept secret at most once per kind, fills
 * the question's keyring fields and records what to keep; worked() then writes those items and
 * forgets them.
 */
#include "credentials/SecretSource.h"

namespace remote::credentials {

std::string_view kind_text(SecretKind kind) {
    switch (kind) {
    case SecretKind::SshPassword:
        return "ssh-password";
    case SecretKind::SshKeyPassphrase:
        return "ssh-key-passphrase";
    case SecretKind::SshKeyboardInteractive:
        return "ssh-keyboard-interactive";
    case SecretKind::VncPassword:
        return "vnc-password";
    }
    // Reached only for a value outside the four enumerators.
    return "unknown";
}

SecretSource::SecretSource(SecretScope scope, std::optional<Asker> asker, bool use_keyring,
                           std::string no_window)
    : m_scope(std::move(scope)), m_asker(std::move(asker)), m_use_keyring(use_keyring),
      m_no_window(std::move(no_window)) {}

std::optional<SecretKind> SecretSource::kept_kind(const CredentialQuestion& question) {
    // Only a single hidden field can be kept; a round with two prompts, or with one visible
    // prompt, yields nothing.
    if (question.prompts.size() != 1 || question.prompts.front().echo) {
        return std::nullopt;
    }
    // A keyboard-interactive round with one hidden field is the server asking for the account's
    // password; rounds with several fields or visible ones (one-time codes) are never kept.
    if (question.kind == SecretKind::SshKeyboardInteractive) {
        return SecretKind::SshPassword;
    }
    return question.kind;
}

void SecretSource::note_keyring() {
    if (m_probed) {
        return;
    }
    m_probed = true;
    // Once a reason is recorded here, the keyring is neither read nor written for the rest of this
    // source's life.
    m_keyring_missing = m_use_keyring
                            ? Keyring::unavailable_reason()
                            : std::optional<std::string>("This connection does not use the keyring.");
}

std::optional<SecretText> SecretSource::from_keyring(SecretKind kind) {
    // insert reports false for a kind already offered, so a kept secret the server refused is not
    // offered again and the window asks instead.
    if (m_keyring_missing || !m_offered.insert(kind).second) {
        return std::nullopt;
    }
    auto found = Keyring::lookup(m_scope, kind);
    if (!found || !*found) {
        return std::nullopt; // a keyring that cannot be read leaves the window to ask
    }
    return std::move(**found);
}

support::Result<CredentialAnswer> SecretSource::answer(CredentialQuestion question) {
    note_keyring();
    const auto kind = kept_kind(question);
    if (kind) {
        if (auto kept = from_keyring(*kind)) {
            CredentialAnswer answer;
            answer.responses.push_back(std::move(*kept));
            return answer;
        }
    }
    if (!m_asker) {
        return support::fail(m_no_window);
    }
    question.keyring_available = !m_keyring_missing.has_value();
    question.keyring_missing = m_keyring_missing.value_or("");
    auto answer = m_asker->ask(std::move(question));
    if (!answer) {
        return answer;
    }
    // A remembered answer replaces any earlier one of the same kind; an answer without "remember"
    // drops the pending one, so a secret the user chose not to keep is never stored later.
    if (kind && answer->remember && !m_keyring_missing && answer->responses.size() == 1) {
        // A clone is kept because the original response goes back to the caller.
        m_to_keep.insert_or_assign(*kind, answer->responses.front().clone());
    } else if (kind) {
        m_to_keep.erase(*kind);
    }
    return answer;
}

void SecretSource::worked() {
    // Store results are ignored, and the pending map is cleared whether or not each store
    // succeeded.
    for (const auto& [kind, secret] : m_to_keep) {
        [[maybe_unused]] auto stored = Keyring::store(m_scope, kind, secret);
    }
    m_to_keep.clear();
}

} // namespace remote::credentials
