#pragma once

// A small SSH server on libssh's server API for sequences OpenSSH's sshd does not produce with a
// PTY: data on the standard-error stream, an exit status that arrives well before the channel
// closes, a refused PTY request, and a server that stops reading while the client writes. It
// accepts one connection with any password, answers the shell request, and then plays a fixed
// script in step with the test.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace ssh_test {

class ScriptedServer {
public:
    struct Options {
        /// Refuse the PTY request (the shell request is still granted).
        bool refuse_pty = false;
    };

    /// Listens on 127.0.0.1, on a port the system picks, with the ed25519 host key at
    /// `host_key_path` (made by ssh-keygen). The listening socket is open before the
    /// constructor returns, so a client may connect at once.
    ScriptedServer(const std::string& host_key_path, Options options);
    explicit ScriptedServer(const std::string& host_key_path) : ScriptedServer(host_key_path, Options{}) {}
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    /// Empty when listening; otherwise why not.
    [[nodiscard]] const std::string& error() const { return m_error; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }

    /// The script: "out-1" on standard output, exit status 3, "err-2" on standard error; then
    /// the server reads nothing at all (the client's channel window runs out and its socket
    /// buffers fill) until `finish` is called or the server is destroyed; then "after-3", end of
    /// file and close.
    void finish() { m_finish = true; }
    /// What the client asked for in its PTY request, empty when it sent none (valid once the
    /// shell started).
    [[nodiscard]] std::string pty_request() const;
    [[nodiscard]] bool shell_started() const { return m_shell_started; }

private:
    void serve();

    Options m_options;
    void* m_bind = nullptr;
    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::string m_error;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finish{false};
    std::atomic<bool> m_shell_started{false};
    std::string m_pty; // written before m_shell_started is set
};

} // namespace ssh_test
