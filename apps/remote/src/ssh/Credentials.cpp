#include "ssh/Credentials.h"

#include <filesystem>
#include <sys/stat.h>

#include "support/Env.h"

namespace remote::ssh {

std::string login_user(std::string_view profile_user) {
    if (!profile_user.empty()) {
        return std::string(profile_user);
    }
    auto user = support::env_text("USER");
    return user && !user->empty() ? *user : "root";
}

std::array<std::string, 2> default_key_candidates() {
    const std::filesystem::path base(support::env_bytes("HOME").value_or(""));
    return {(base / ".ssh" / "id_ed25519").string(), (base / ".ssh" / "id_ecdsa").string()};
}

support::Result<SshCredentials> resolve_credentials(bool use_key, const std::array<std::string, 2>& candidates) {
    if (!use_key) {
        if (auto password = support::env_text("REMOTE_SSH_PASSWORD")) {
            return SshCredentials{PasswordCredentials{std::move(*password)}};
        }
        return support::fail("no SSH password: set REMOTE_SSH_PASSWORD");
    }
    std::optional<std::string> path = support::env_text("REMOTE_SSH_KEY");
    if (!path) {
        for (const auto& candidate : candidates) {
            // stat follows symbolic links: anything that exists qualifies, a dangling link does not.
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0) {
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

} // namespace remote::ssh
