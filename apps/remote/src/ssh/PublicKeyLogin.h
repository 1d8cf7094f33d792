#pragma once

// Public-key login over one connected SSH session: every key source in its order, an encrypted
// key opened with a passphrase from the environment, this session's memory or the person, and
// a clear word when the server hangs up after too many tries.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <libssh/libssh.h>

#include "ssh/Credentials.h"
#include "ssh/SshRequest.h"
#include "support/Result.h"

namespace remote::ssh {

/// Runs one libssh call again, waiting on the session's socket between tries, until it answers
/// something other than SSH_AUTH_AGAIN; fails when the wait does (time-out, dropped handle).
using DriveAuth = std::function<support::Result<int>(const std::function<int()>& call)>;

/// The passphrases given for keys during one session, kept in memory so that reconnecting does
/// not ask again, and wiped when the session ends. Worker thread; not copyable.
class PassphraseMemory {
  public:
    PassphraseMemory() = default;
    PassphraseMemory(const PassphraseMemory&) = delete;
    PassphraseMemory& operator=(const PassphraseMemory&) = delete;
    ~PassphraseMemory() { wipe(); }

    [[nodiscard]] const std::string* find(const std::string& path) const;
    void remember(const std::string& path, std::string passphrase);
    void forget(const std::string& path);
    void wipe();

  private:
    std::map<std::string, std::string> m_passphrases;
};

/// The failure when the server closed the connection while keys were being offered.
[[nodiscard]] std::string too_many_attempts_message(std::size_t keys_tried);

/// Offers the keys of `credentials` in order (REMOTE_SSH_KEY, `identity_files`, the agent's
/// keys, the default keys) until the server accepts one. A key that cannot be used (encrypted
/// with no passphrase given, damaged, unreadable) is skipped; a missing IdentityFile or default
/// key is passed over quietly. Fails with "Authentication failed" followed by what was skipped,
/// with too_many_attempts_message() when the server hangs up, or with the wait's error.
/// Worker thread; `ask` may block it while a person answers.
[[nodiscard]] support::Result<void> login_with_public_key(ssh_session session,
                                                          const PublicKeyCredentials& credentials,
                                                          const std::vector<std::string>& identity_files,
                                                          const AskPassphrase& ask, PassphraseMemory& memory,
                                                          const DriveAuth& drive);

} // namespace remote::ssh
