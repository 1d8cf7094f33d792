#pragma once

// Helpers shared by the SSH test files: scoped environment changes and waits on a session.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/TestSupport.h"
#include "ssh/SshSession.h"

namespace ssh_test {

/// Sets (or with nothing, unsets) environment variables for one test and restores them after.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

/// A password login as "nobody" to 127.0.0.1:`port`, trusting keys in a store inside `temp`: for
/// servers that never get as far as checking either.
remote::ssh::SshRequest request_for(std::uint16_t port, const test_support::TempDir& temp);

/// Drains the session until `ready` answers true or `limit` passes.
bool wait_for(remote::ssh::SshSession& session, const std::function<bool()>& ready,
              std::chrono::milliseconds limit = std::chrono::seconds(20));

/// Drains until the session's status is of the `expected` kind, or is one it can never leave
/// (the session is no longer live); returns the status then, for the caller to assert on.
support::WorkerStatus wait_status(remote::ssh::SshSession& session, support::WorkerStatus::Kind expected);

/// True when some row of the terminal contains `text`.
bool screen_contains(const remote::ssh::SshSession& session, const std::string& text);

/// All rows joined by newlines, for failure messages.
std::string screen_dump(const remote::ssh::SshSession& session);

} // namespace ssh_test
