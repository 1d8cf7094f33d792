#pragma once

// Password login whose secrets come from a SecretSource (the keyring, then the window) rather
// than from the request: keyboard-interactive when the server offers it, each round's name,
// instruction and prompts passed on as the server sent them, else the password method. A
// refused answer is asked for again with the refusal in words until the user cancels or the
// server ends the connection.

#include <chrono>
#include <functional>
#include <string>

#include <libssh/libssh.h>

#include "credentials/SecretSource.h"
#include "support/Result.h"

namespace remote::ssh {

/// How the login runs libssh's non-blocking calls: `drive` repeats a step while it returns
/// `again`, waiting for the socket in between (and fails when the attempt is abandoned);
/// `paused` is told how long the user took to answer, so set-up limits do not count it.
struct LoginDriver {
    std::function<support::Result<int>(const std::function<int()>& step, int again)> drive;
    std::function<void(std::chrono::steady_clock::duration)> paused;
};

/// The most questions one login asks before it gives up; each one is a user's answer.
inline constexpr int kMaxLoginQuestions = 10;

/// Logs `session` in with secrets from `source`; `server` is "host:port" as the questions name
/// it. Fails with the user's cancel, the server's error, or "Authentication failed" with the
/// last refusal. Worker thread.
[[nodiscard]] support::Result<void> login_interactively(ssh_session session, const LoginDriver& driver,
                                                        credentials::SecretSource& source,
                                                        const std::string& server);

} // namespace remote::ssh
