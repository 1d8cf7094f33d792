/*
 * These are process, file and socket helpers for the tests. TempDir creates a unique folder under
 * TMPDIR or /tmp and deletes it with everything inside when destroyed. ChildProcess starts a
 * program in its own process group, sends its output to a log, and stop ends the whole group; stop
 * and the tests both rely on wait_until to poll a condition. run_command runs a program to
 * completion and captures its standard output. free_loopback_port and accepts_connections probe
 * ports on 127.0.0.1.
 */
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test_support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // For example, with TMPDIR set to /var/tmp the pattern is /var/tmp/remote-test-XXXXXX. mkdtemp
    // replaces the six Xs in place, so it needs this writable, NUL-terminated copy.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/remote-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner permissions are added first so that remove_all can enter a folder a test made
    // inaccessible. Errors are collected, not thrown, because this runs in a destructor.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(m_path, ignored);
}

// Port 0 lets the kernel choose. The socket is closed before returning, so the number is free at
// that moment, but nothing keeps another process from taking it.
std::uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// ready is checked before the deadline, so even a zero limit calls it once. Between checks it
// sleeps 5 ms.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (ready()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool accepts_connections(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The argument pointers are built before fork, so the child only passes ready-made pointers into
// argv's strings to execvp.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& log_path,
                           const std::map<std::string, std::string>& extra_env) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // Both the child and the parent call setpgid, so the group exists whichever process runs
    // first. stop relies on this when it signals -m_pid.
    if (m_pid == 0) {
        ::setpgid(0, 0);
        int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, 0);
        // With an empty log path, the output is thrown away. Otherwise, standard output and
        // standard error both append to the log.
        int out = log_path.empty() ? ::open("/dev/null", O_WRONLY)
                                   : ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        for (const auto& [k, v] : extra_env) {
            ::setenv(k.c_str(), v.c_str(), 1);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::setpgid(m_pid, m_pid);
}

ChildProcess::~ChildProcess() { stop(); }

// WNOHANG makes this a poll. After a successful wait, m_reaped records it, because the pid cannot
// be waited for a second time.
bool ChildProcess::running() {
    if (m_reaped) {
        return false;
    }
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_reaped = true;
        return false;
    }
    return true;
}

// stop sends SIGTERM to the group and allows three seconds. If the group is still running, it
// sends SIGKILL and waits without a limit. A final SIGKILL to the group runs in either case.
// m_reaped makes repeated calls, including the destructor's, return at once.
void ChildProcess::stop() {
    if (m_pid <= 0 || m_reaped) {
        return;
    }
    ::kill(-m_pid, SIGTERM);
    if (!wait_until([&] { return !running(); }, std::chrono::seconds(3))) {
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
    }
    // Anything the child left behind in its group goes too.
    ::kill(-m_pid, SIGKILL);
}

// The parent closes its write end before reading; otherwise read would never see end of file. The
// function returns the exit code, 127 when exec fails, and -1 when the pipe or fork fails or the
// child is killed by a signal. Standard error is not captured.
int run_command(const std::vector<std::string>& argv, std::string* output) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return -1;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::dup2(pipe_fds[1], 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (output != nullptr) {
            output->append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> find_program(const std::string& name) {
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The fixed system folders come after PATH, so programs in sbin are found even when PATH
    // leaves them out. Empty segments are skipped, and the first executable match wins.
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/" + name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Returns nullopt only when the file cannot be opened. An empty file gives an empty string.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The inner scope closes the stream before chmod. The mode is set after writing, and it is also
// set on a file that already existed.
void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(path.c_str(), mode);
}

} // namespace test_support
