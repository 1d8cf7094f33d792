/*
 * Gathers SSH login details from the environment: the user name, the private key paths to try, and
 * the password or key credentials for one attempt. resolve_credentials yields a single password or
 * key file, while resolve_public_key collects every key source for a public-key login. Both take
 * the paths from default_key_candidates. wipe_secrets overwrites passwords and passphrases once a
 * session is done with them.
 */
#include "ssh/Credentials.h"

#include <filesystem>
#include <string.h>
#include <sys/stat.h>

#include "support/Env.h"

namespace remote::ssh {

std::string login_user(std::string_view profile_user) {
    if (!profile_user.empty()) {
        return std::string(profile_user);
    }
    auto user = support::env_text("USER");
    // An empty USER counts as unset.
    return user && !user->empty() ? *user : "root";
}

std::array<std::string, 2> default_key_candidates() {
    // An unset HOME gives an empty base, so the paths become ".ssh/id_ed25519" and
    // ".ssh/id_ecdsa", relative to the working directory.
    const std::filesystem::path base(support::env_bytes("HOME").value_or(""));
    return {(base / ".ssh" / "id_ed25519").string(), (base / ".ssh" / "id_ecdsa").string()};
}

namespace {

// stat follows symbolic links: anything that exists qualifies, a dangling link does not.
bool exists(const std::string& path) {
    struct stat info {};
    // Any stat failure, permission denied included, counts as missing.
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

support::Result<SshCredentials> resolve_credentials(bool use_key, const std::array<std::string, 2>& candidates) {
    if (!use_key) {
        // An empty REMOTE_SSH_PASSWORD is still a password; only an absent one fails.
        if (auto password = support::env_text("REMOTE_SSH_PASSWORD")) {
            return SshCredentials{PasswordCredentials{std::move(*password)}};
        }
        return support::fail("no SSH password: set REMOTE_SSH_PASSWORD");
    }
    // REMOTE_SSH_KEY wins without an existence check; the candidates are tried only when it is
    // absent.
    std::optional<std::string> path = support::env_text("REMOTE_SSH_KEY");
    if (!path) {
        // The first existing candidate is taken, so id_ed25519 beats id_ecdsa.
        for (const auto& candidate : candidates) {
            if (exists(candidate)) {
                path = candidate;
                break;
            }
        }
    }
    if (!path) {
        return support::fail("no SSH key: set REMOTE_SSH_KEY or add ~/.ssh/id_ed25519");
    }
    return SshCredentials{KeyFileCredentials{std::move(*path), support::env_text("REMOTE_SSH_KEY_PASSPHRASE")}};
}

PublicKeyCredentials resolve_public_key(const std::array<std::string, 2>& candidates) {
    PublicKeyCredentials out;
    out.key = support::env_text("REMOTE_SSH_KEY");
    out.passphrase = support::env_text("REMOTE_SSH_KEY_PASSPHRASE");
    if (auto socket = support::env_bytes("SSH_AUTH_SOCK"); socket && !socket->empty()) {
        out.agent_socket = std::move(*socket);
    }
    // Unlike resolve_credentials, every existing candidate is kept, not only the first.
    for (const auto& candidate : candidates) {
        if (exists(candidate)) {
            out.default_keys.push_back(candidate);
        }
    }
    return out;
}

namespace {

void wipe(std::string& text) {
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

void wipe(std::optional<std::string>& text) {
    if (text) {
        wipe(*text);
    }
}

} // namespace

void wipe_secrets(SshCredentials& credentials) {
    // InteractiveCredentials holds no secret, and key paths and the agent socket are left as they
    // are.
    if (auto* password = std::get_if<PasswordCredentials>(&credentials)) {
        wipe(password->password);
    } else if (auto* key = std::get_if<KeyFileCredentials>(&credentials)) {
        wipe(key->passphrase);
    } else if (auto* keys = std::get_if<PublicKeyCredentials>(&credentials)) {
        wipe(keys->passphrase);
    }
}

bool nothing_to_try(const PublicKeyCredentials& credentials, const std::vector<std::string>& identity_files) {
    return !credentials.key && !credentials.agent_socket && credentials.default_keys.empty() &&
           identity_files.empty();
}

} // namespace remote::ssh
