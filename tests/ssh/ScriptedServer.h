#pragma once

// A small SSH server on libssh's server API for sequences OpenSSH's sshd does not produce with a
// PTY: data on the standard-error stream, and an exit status that arrives well before the
// channel closes. It accepts one connection with any password, answers the PTY and shell
// requests, and then plays a fixed script in step with the test.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace ssh_test {

class ScriptedServer {
public:
    /// Listens on 127.0.0.1 with the ed25519 host key at `host_key_path` (made by ssh-keygen).
    explicit ScriptedServer(const std::string& host_key_path);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    /// Empty when listening; otherwise why not.
    [[nodiscard]] const std::string& error() const { return m_error; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }

    /// The script: "out-1" on standard output, exit status 3, "err-2" on standard error; then,
    /// once `finish` is called, "after-3", end of file and close.
    void finish() { m_finish = true; }
    /// What the client asked for in its PTY request (valid once the shell started).
    [[nodiscard]] std::string pty_request() const;
    [[nodiscard]] bool shell_started() const { return m_shell_started; }

private:
    void serve();

    void* m_bind = nullptr;
    std::uint16_t m_port = 0;
    std::string m_error;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finish{false};
    std::atomic<bool> m_shell_started{false};
    std::string m_pty; // written before m_shell_started is set
};

} // namespace ssh_test
