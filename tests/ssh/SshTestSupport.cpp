/*
 * Helpers shared by the SSH tests. They include a request aimed at a local test server, a guard
 * that restores environment variables, and waits that drain an SshSession's output between checks.
 * Two more read the session's screen lines.
 */
#include "SshTestSupport.h"

#include <cstdlib>

#include "fixtures/TestSupport.h"

namespace ssh_test {

// Uses a loopback host, a known-hosts file inside the test's temporary folder and a placeholder
// password. Callers overwrite whichever fields they need.
remote::ssh::SshRequest request_for(std::uint16_t port, const test_support::TempDir& temp) {
    remote::ssh::SshRequest request;
    request.host = "127.0.0.1";
    request.port = port;
    request.user = "nobody";
    request.known_hosts = temp.file("known-hosts.json");
    request.credentials = remote::ssh::PasswordCredentials{"unused"};
    return request;
}

ScopedEnv::~ScopedEnv() {
    // Restores in reverse order, so a name set twice ends with its first saved value. For example,
    // setting A=1 then A=2 over an unset A restores "1", then unsets A.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before setenv, since the pointer from getenv may not survive the
    // change.
    m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

bool wait_for(remote::ssh::SshSession& session, const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    return test_support::wait_until(
        [&] {
            // Output is drained before each check, so ready() sees data that has arrived since the
            // last poll.
            session.drain_output();
            return ready();
        },
        limit);
}

support::WorkerStatus wait_status(remote::ssh::SshSession& session, support::WorkerStatus::Kind expected) {
    // One copy of the status decides the wait and is returned, so the caller asserts on the very
    // status that ended it, not on a later one.
    support::WorkerStatus status = session.status();
    wait_for(session, [&] {
        status = session.status();
        // A status that is no longer live also ends the wait, so a session that ended in another
        // state returns at once instead of running out the limit.
        return status.kind == expected || !status.is_live();
    });
    return status;
}

bool screen_contains(const remote::ssh::SshSession& session, const std::string& text) {
    for (const auto& line : session.screen_lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Each line ends with a newline, so the dump prints as the screen looked.
std::string screen_dump(const remote::ssh::SshSession& session) {
    std::string out;
    for (const auto& line : session.screen_lines()) {
        out += line + "\n";
    }
    return out;
}

} // namespace ssh_test
