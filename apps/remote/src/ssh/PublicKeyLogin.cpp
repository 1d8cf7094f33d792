/*
 * Logs in with public keys by walking the key sources in a fixed order (the named key, the
 * IdentityFile lines, the agent, the default keys) through one KeyLogin that lives only for that
 * call. For each file, KeyLogin first opens the key, using a passphrase from the credentials, then
 * PassphraseMemory, then the ask callback. It then hands the libssh call to the DriveAuth wait
 * loop and sorts the answer into Accepted, Denied or a hard failure. Denied moves on to the next
 * source, while acceptance or failure ends the walk. Unusable keys collect notes that become the
 * final refusal text.
 */
#include "ssh/PublicKeyLogin.h"

#include <cerrno>
#include <optional>
#include <set>
#include <string.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "ssh/PrivateKey.h"

namespace remote::ssh {

namespace {

enum class Outcome { Accepted, Denied };

// Only ENOENT counts as missing; a permission error or a dangling path component other than ENOENT
// still goes on to load and gets a skipped note.
bool missing(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

class KeyLogin {
  public:
    KeyLogin(ssh_session session, const PublicKeyCredentials& credentials, const AskPassphrase& ask,
             PassphraseMemory& memory, const DriveAuth& drive)
        : m_session(session), m_credentials(credentials), m_ask(ask), m_memory(memory), m_drive(drive) {}

    // Offers the key in one file; nothing when the server accepted or refused it, else why not.
    support::Result<Outcome> try_file(const std::string& path, bool quiet_when_missing) {
        // A key named twice (an IdentityFile that is also a default key) is offered once: each
        // offer counts against the server's limit.
        if (!m_offered.insert(path).second || (quiet_when_missing && missing(path))) {
            return Outcome::Denied;
        }
        auto key = open_key(path);
        if (!key) {
            m_skipped.push_back(fmt::format("skipped {}: {}", path, key.error()));
            return Outcome::Denied;
        }
        // An empty optional means the passphrase prompt was declined; open_key has already added
        // the note.
        if (!*key) {
            return Outcome::Denied;
        }
        // Counts sources that reached the server, so the agent counts as one however many keys it
        // holds; the count feeds too_many_attempts_message.
        ++m_tried;
        return offer([&] { return ssh_userauth_publickey(m_session, nullptr, (*key)->get()); });
    }

    support::Result<Outcome> try_agent(const std::string& socket) {
        // A bad agent socket is a skipped source, not a failure, so the default keys are still
        // tried.
        if (ssh_options_set(m_session, SSH_OPTIONS_IDENTITY_AGENT, socket.c_str()) != 0) {
            m_skipped.push_back("skipped the SSH agent: " + std::string(ssh_get_error(m_session)));
            return Outcome::Denied;
        }
        ++m_tried;
        return offer([&] { return ssh_userauth_agent(m_session, nullptr); });
    }

    [[nodiscard]] std::string refusal() const {
        std::string out = "Authentication failed";
        for (const auto& note : m_skipped) {
            out += "; " + note;
        }
        return out;
    }

  private:
    // The key, or nothing when its passphrase was declined (noted), or why it cannot be used.
    support::Result<std::optional<SshKeyPtr>> open_key(const std::string& path) {
        // The first try uses the passphrase from the credentials, or none; an unencrypted key
        // opens here.
        auto key = load_private_key(path, m_credentials.passphrase);
        if (key) {
            return std::optional<SshKeyPtr>(std::move(*key));
        }
        // Any failure on a key that needs no passphrase (damaged, unreadable) is reported as
        // load's own reason.
        if (!private_key_wants_passphrase(path)) {
            return support::fail(key.error());
        }
        if (const std::string* known = m_memory.find(path)) {
            if (auto opened = load_private_key(path, *known)) {
                return std::optional<SshKeyPtr>(std::move(*opened));
            }
            // A remembered passphrase that no longer opens the key is wiped, so the person is
            // asked below instead.
            m_memory.forget(path);
        }
        if (!m_ask) {
            return support::fail("the key is encrypted and no passphrase can be asked for");
        }
        // Asked once with an empty refusal. A wrong answer fails below and becomes a skipped note
        // in try_file rather than a second prompt.
        std::optional<credentials::SecretText> asked = m_ask(path, "");
        if (!asked) {
            m_skipped.push_back(fmt::format("skipped {}: no passphrase given", path));
            return std::optional<SshKeyPtr>();
        }
        std::string given(asked->view());
        // Drops the SecretText as soon as its text is copied, so only `given` holds the passphrase
        // from here on.
        asked.reset();
        auto opened = load_private_key(path, given);
        if (!opened) {
            ::explicit_bzero(given.data(), given.size());
            return support::fail(opened.error());
        }
        // Only a passphrase that opened the key is kept, so a reconnect in this session opens it
        // without asking.
        m_memory.remember(path, std::move(given));
        return std::optional<SshKeyPtr>(std::move(*opened));
    }

    // Any code other than success, an error or a dropped connection, partial success included,
    // counts as Denied and the walk goes on.
    template <class Call> support::Result<Outcome> offer(Call call) {
        auto rc = m_drive(call);
        if (!rc) {
            return support::fail(rc.error());
        }
        if (*rc == SSH_AUTH_SUCCESS) {
            return Outcome::Accepted;
        }
        // A server that counts refused keys hangs up after its limit (six by default), which
        // comes out here as an error on a connection that is gone.
        if (*rc == SSH_AUTH_ERROR || ssh_is_connected(m_session) == 0) {
            // A connection that is gone or marked closed is taken as the server's attempt limit; a
            // live session with an error keeps libssh's own text.
            if (ssh_is_connected(m_session) == 0 ||
                (ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
                return support::fail(too_many_attempts_message(m_tried));
            }
            return support::fail(ssh_get_error(m_session));
        }
        return Outcome::Denied;
    }

    ssh_session m_session;
    // The references point at login_with_public_key's arguments, which outlive this object because
    // it lives only on that call's stack.
    const PublicKeyCredentials& m_credentials;
    const AskPassphrase& m_ask;
    PassphraseMemory& m_memory;
    const DriveAuth& m_drive;
    std::vector<std::string> m_skipped;
    std::set<std::string> m_offered;
    std::size_t m_tried = 0;
};

} // namespace

const std::string* PassphraseMemory::find(const std::string& path) const {
    const auto found = m_passphrases.find(path);
    return found == m_passphrases.end() ? nullptr : &found->second;
}

void PassphraseMemory::remember(const std::string& path, std::string passphrase) {
    // emplace does not replace an existing entry, so the old passphrase is wiped and erased first.
    forget(path);
    m_passphrases.emplace(path, std::move(passphrase));
}

void PassphraseMemory::forget(const std::string& path) {
    if (const auto found = m_passphrases.find(path); found != m_passphrases.end()) {
        ::explicit_bzero(found->second.data(), found->second.size());
        m_passphrases.erase(found);
    }
}

void PassphraseMemory::wipe() {
    for (auto& [path, passphrase] : m_passphrases) {
        ::explicit_bzero(passphrase.data(), passphrase.size());
    }
    m_passphrases.clear();
}

std::string too_many_attempts_message(std::size_t keys_tried) {
    return fmt::format("The SSH server closed the connection after too many login attempts ({} key sources "
                       "offered). Name the key it expects with IdentityFile in ~/.ssh/config or with "
                       "REMOTE_SSH_KEY.",
                       keys_tried);
}

support::Result<void> login_with_public_key(ssh_session session, const PublicKeyCredentials& credentials,
                                            const std::vector<std::string>& identity_files,
                                            const AskPassphrase& ask, PassphraseMemory& memory,
                                            const DriveAuth& drive) {
    KeyLogin login(session, credentials, ask, memory, drive);
    // Stops the walk on a failure or on acceptance; Denied goes on to the next source.
    auto done = [](const support::Result<Outcome>& outcome) {
        return !outcome || *outcome == Outcome::Accepted;
    };
    auto finish = [](support::Result<Outcome> outcome) -> support::Result<void> {
        if (!outcome) {
            return support::fail(outcome.error());
        }
        return {};
    };
    if (credentials.key) {
        // Not quiet, so a missing REMOTE_SSH_KEY file shows up as a skipped note with load's
        // reason.
        if (auto outcome = login.try_file(*credentials.key, false); done(outcome)) {
            return finish(std::move(outcome));
        }
    }
    for (const auto& path : identity_files) {
        if (auto outcome = login.try_file(path, true); done(outcome)) {
            return finish(std::move(outcome));
        }
    }
    if (credentials.agent_socket) {
        if (auto outcome = login.try_agent(*credentials.agent_socket); done(outcome)) {
            return finish(std::move(outcome));
        }
    }
    for (const auto& path : credentials.default_keys) {
        if (auto outcome = login.try_file(path, true); done(outcome)) {
            return finish(std::move(outcome));
        }
    }
    // Every source was denied or skipped; the refusal lists what was skipped.
    return support::fail(login.refusal());
}

} // namespace remote::ssh
