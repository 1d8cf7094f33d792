#pragma once

// Small pieces shared by tests that start real peers: temporary folders, free loopback
// ports, child processes that are always stopped, and bounded waits on readiness.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

/// A fresh folder under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/// A TCP port on 127.0.0.1 that the system reported free a moment ago.
std::uint16_t free_loopback_port();

/// Polls `ready` every few milliseconds until it answers true or `limit` passes.
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

/// True once something accepts TCP connections on 127.0.0.1:port.
bool accepts_connections(std::uint16_t port);

/// Runs `argv` as a child process in its own process group; stdout and stderr go to `log_path`
/// when given. The destructor kills the group (SIGTERM, then SIGKILL) and reaps the child.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& log_path = "",
                 const std::map<std::string, std::string>& extra_env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }
    /// True while the child has not exited.
    bool running();
    /// Stops the child now; safe to call twice.
    void stop();

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

/// Runs a command to completion and returns its exit status (-1 if it could not start);
/// its standard output is appended to `output` when given.
int run_command(const std::vector<std::string>& argv, std::string* output = nullptr);

/// The full path of a program found in PATH or in the sbin folders, or nothing.
std::optional<std::string> find_program(const std::string& name);

/// Reads a whole file; nothing when it cannot be opened.
std::optional<std::string> read_file(const std::string& path);
/// Writes a whole file with the given mode.
void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644);

} // namespace test_support
