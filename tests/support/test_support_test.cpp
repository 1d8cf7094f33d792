#include "fixtures/TestSupport.h"
#include "fixtures/MissingPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// The errno of a connect to 127.0.0.1:port, or 0 when it was accepted.
int connect_error(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in addr = loopback(port);
    const int error = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// The errno of binding (and listening on) 127.0.0.1:port, or 0 when that worked.
int bind_error(std::uint16_t port, bool reuse_address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    const int one = 1;
    if (reuse_address) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in addr = loopback(port);
    int error = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        error = errno;
    }
    ::close(fd);
    return error;
}

TEST(ClosedPort, RefusesConnectionsAndHoldsThePortUntilClosed) {
    std::uint16_t port = 0;
    {
        test_support::ClosedPort closed;
        port = closed.port();
        ASSERT_NE(port, 0);
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(attempt);
            EXPECT_EQ(connect_error(port), ECONNREFUSED);
        }
        // Nobody else can start answering on the port while it is held, not even a server
        // that asks for address reuse as sshd and Xvnc do.
        EXPECT_EQ(bind_error(port, false), EADDRINUSE);
        EXPECT_EQ(bind_error(port, true), EADDRINUSE);
    }
    // Once released, the port is an ordinary free port again.
    EXPECT_EQ(bind_error(port, true), 0);
}

// True while `pid` names a live (not zombie) `sleep` process. The name check keeps a reused pid
// from passing for the sleeper.
bool sleeper_alive(pid_t pid) {
    const auto stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return false;
    }
    const auto name_end = stat->rfind(')');
    return stat->find("(sleep)") != std::string::npos && name_end != std::string::npos &&
           name_end + 2 < stat->size() && (*stat)[name_end + 2] != 'Z';
}

// The pid a command wrote (as a line) to its output or to a file.
pid_t pid_in(const std::string& text) {
    try {
        return static_cast<pid_t>(std::stol(text));
    } catch (...) {
        return -1;
    }
}

TEST(RunCommand, EndsWhatTheCommandLeftBehindInItsGroup) {
    std::string output;
    // The shell exits at once; its background sleeper still holds the output pipe.
    EXPECT_EQ(test_support::run_command({"sh", "-c", "sleep 300 & echo $!"}, &output), 0);
    const pid_t sleeper = pid_in(output);
    ASSERT_GT(sleeper, 0) << output;
    EXPECT_TRUE(test_support::wait_until([&] { return !sleeper_alive(sleeper); }));
}

TEST(RunCommand, KillsACommandThatRunsPastItsTimeoutWithItsGroup) {
    std::string output;
    const int status = test_support::run_command({"sh", "-c", "sleep 300 & echo $!; wait"}, &output,
                                                 std::chrono::milliseconds(500));
    EXPECT_EQ(status, -1);
    const pid_t sleeper = pid_in(output);
    ASSERT_GT(sleeper, 0) << output;
    EXPECT_TRUE(test_support::wait_until([&] { return !sleeper_alive(sleeper); }));
}

TEST(RunCommand, ReportsTheExitStatusAndOutput) {
    std::string output;
    EXPECT_EQ(test_support::run_command({"sh", "-c", "echo one; echo two >&2; exit 3"}, &output), 3);
    EXPECT_EQ(output, "one\n");
    EXPECT_EQ(test_support::run_command({"/nonexistent/program"}), 127);
}

TEST(RunCommand, ChildDiesWithTheProcessThatRanIt) {
    test_support::TempDir dir;
    const std::string pid_file = dir.file("pid");
    // A stand-in for a test process that crashes while its command runs.
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        test_support::run_command({"sh", "-c", "echo $$ > \"$0\"; exec sleep 300", pid_file});
        ::_exit(0);
    }
    pid_t sleeper = -1;
    EXPECT_TRUE(test_support::wait_until([&] {
        sleeper = pid_in(test_support::read_file(pid_file).value_or(""));
        return sleeper > 0 && sleeper_alive(sleeper);
    }));
    ::kill(runner, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(test_support::wait_until([&] { return !sleeper_alive(sleeper); }));
    if (sleeper_alive(sleeper)) {
        ::kill(sleeper, SIGKILL);
    }
}

TEST(ChildProcess, StopEndsWhatAnExitedChildLeftInItsGroup) {
    test_support::TempDir dir;
    const std::string pid_file = dir.file("pid");
    test_support::ChildProcess child({"sh", "-c", "sleep 300 & echo $! > \"$0\"", pid_file});
    pid_t sleeper = -1;
    ASSERT_TRUE(test_support::wait_until([&] {
        sleeper = pid_in(test_support::read_file(pid_file).value_or(""));
        return sleeper > 0 && !child.running();
    }));
    child.stop();
    EXPECT_TRUE(test_support::wait_until([&] { return !sleeper_alive(sleeper); }));
    if (sleeper_alive(sleeper)) {
        ::kill(sleeper, SIGKILL);
    }
}

// Runs in a fresh pid namespace, where the next pid can be chosen: once a ChildProcess has been
// stopped, its pid is handed to a bystander that leads a group of its own, and stopping again
// (and destroying) must leave the bystander alone. Exits 0 when it did, 1 when it was signalled,
// 2 when the scene could not be set up.
[[noreturn]] void stop_twice_beside_a_reused_group() {
    pid_t child_pid = -1;
    pid_t bystander = -1;
    {
        test_support::ChildProcess child({"true"});
        child_pid = child.pid();
        if (!test_support::wait_until([&] { return !child.running(); })) {
            ::_exit(2);
        }
        child.stop();
        const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
        const std::string previous = std::to_string(child_pid - 1);
        if (last < 0 || ::write(last, previous.data(), previous.size()) != static_cast<ssize_t>(previous.size())) {
            ::_exit(2);
        }
        ::close(last);
        bystander = ::fork();
        if (bystander == 0) {
            ::setpgid(0, 0);
            while (true) {
                ::pause();
            }
        }
        ::setpgid(bystander, bystander);
        if (bystander != child_pid) {
            ::kill(bystander, SIGKILL);
            ::_exit(2);
        }
        child.stop();
    }
    int status = 0;
    const bool alive = ::waitpid(bystander, &status, WNOHANG) == 0;
    ::kill(bystander, SIGKILL);
    ::_exit(alive ? 0 : 1);
}

TEST(ChildProcess, StoppedTwiceNeverSignalsAGroupThatReusedItsPid) {
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        if (::unshare(CLONE_NEWPID) != 0) {
            ::_exit(3);
        }
        const pid_t init = ::fork();
        if (init == 0) {
            stop_twice_beside_a_reused_group();
        }
        int status = 0;
        ::waitpid(init, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 2) {
        REMOTE_MISSING_PEER("this system does not let the test choose pids in a namespace of its own");
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
