// remote-ctl against the real program in a virtual X server: the socket appears with the
// window, requests reach the window's loop and change what it shows, and the socket goes when
// the window closes.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ctl/CtlCommands.h"
#include "ctl/CtlWindows.h"
#include "fixtures/ChildExec.h"
#include "fixtures/MissingPeer.h"
#include "fixtures/TestSupport.h"
#include "platform/ui/control/ControlFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
/// Failure limit for a sanitised program to start on a loaded machine.
constexpr auto kStartLimit = std::chrono::seconds(60);

/// A child process in its own group, ended with the group when the test ends.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          int keep_fd = -1) {
        test_support::ExecImage image = test_support::exec_image(argv, env);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            test_support::prepare_child(parent);
            if (keep_fd >= 0) {
                ::fcntl(keep_fd, F_SETFD, 0);
            }
            ::execve(image.argv[0], image.argv.data(), image.envp.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }
    /// Asks the process to end (SIGTERM, as a desktop would) and reaps it; kills it when it will
    /// not end within the limit. True when it ended by itself.
    bool stop() {
        if (m_pid <= 0) {
            return true;
        }
        ::kill(m_pid, SIGTERM);
        bool ended = false;
        for (const auto limit = Clock::now() + kStartLimit; Clock::now() < limit;) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::kill(-m_pid, SIGKILL); // anything the program left in its group
        m_pid = -1;
        return ended;
    }

  private:
    pid_t m_pid = -1;
};

/// Xvfb on a display it picks, announced through a pipe once it accepts clients.
std::optional<std::string> start_xvfb(std::unique_ptr<Child>& xvfb) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    support::UniqueFd read_end(fds[0]);
    support::UniqueFd write_end(fds[1]);
    xvfb = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd",
                                                            std::to_string(fds[1]), "-screen", "0",
                                                            "1280x800x24", "-nolisten", "tcp"},
                                   std::map<std::string, std::string>{}, fds[1]);
    write_end.reset();
    std::string number;
    for (const auto limit = Clock::now() + kStartLimit; Clock::now() < limit;) {
        pollfd entry{read_end.get(), POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        if (::read(read_end.get(), &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return ":" + number;
        }
        number.push_back(c);
    }
    return std::nullopt;
}

int ctl(std::vector<std::string> args, remote::ctl::CtlOutput& output) {
    output = {};
    return remote::ctl::run_ctl(args, output);
}

TEST(CtlWindow, TheRealWindowAnswersItsSocketAndRemovesItOnClose) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
        REMOTE_MISSING_PEER("Xvfb is not installed");
    }
    std::unique_ptr<Child> xvfb;
    const auto display = start_xvfb(xvfb);
    ASSERT_TRUE(display) << "Xvfb did not come up";
    test_support::TempDir runtime;
    test_support::TempDir data;
    control_test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    // Whether live sessions are permitted is the build's choice alone here.
    control_test::ScopedEnv no_grant("REMOTE_LIVE_SESSIONS", nullptr);
    Child window({REMOTE_BINARY}, {{"DISPLAY", *display},
                                   {"XDG_RUNTIME_DIR", runtime.path()},
                                   {"PEMU_REMOTE_SAMPLE", "1"},
                                   {"PEMU_REMOTE_DOCUMENT", data.file("document.sqlite")}});
    const std::string pid = std::to_string(window.pid());
    remote::ctl::CtlOutput output;
    // Ready once a request finds the window without --window: its socket answers before the first
    // paint, and a loaded machine can keep that paint longer than listing waits for a hello.
    for (const auto limit = Clock::now() + kStartLimit; Clock::now() < limit;) {
        if (ctl({"tree", "--json"}, output) == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(ctl({"tree", "--json"}, output), 0) << output.err;
    EXPECT_NE(output.out.find("\"remote.field:search\""), std::string::npos);
    // A granted build (REMOTE_GRANT_LIVE_SESSIONS, the default) offers the sample SSH profile as
    // ready to connect without the variable; a build without the grant behaves as before.
    constexpr const char* kNotGranted =
        "SSH is installed, but this build has not been granted live network access.";
#if defined(REMOTE_GRANT_LIVE_SESSIONS)
    EXPECT_EQ(output.out.find(kNotGranted), std::string::npos);
    EXPECT_NE(output.out.find("ready to connect"), std::string::npos);
#else
    EXPECT_NE(output.out.find(kNotGranted), std::string::npos);
#endif
    ASSERT_EQ(ctl({"list"}, output), 0) << output.err;
    EXPECT_EQ(output.out, pid + " Remote\n");
    ASSERT_EQ(ctl({"act", "remote.field:search", "set-value", "nas"}, output), 0) << output.err;
    ASSERT_EQ(ctl({"tree"}, output), 0);
    EXPECT_NE(output.out.find("= \"nas\" [remote.field:search]"), std::string::npos) << output.out;
    // "-" takes the value from standard input, without its final line ending.
    std::istringstream piped("lab box\n");
    output = {};
    ASSERT_EQ(remote::ctl::run_ctl(std::vector<std::string>{"act", "remote.field:search", "set-value", "-"},
                                   output, piped),
              0)
        << output.err;
    ASSERT_EQ(ctl({"tree"}, output), 0);
    EXPECT_NE(output.out.find("= \"lab box\" [remote.field:search]"), std::string::npos) << output.out;
    const std::string shot = data.file("window.png");
    ASSERT_EQ(ctl({"--window", pid, "screenshot", shot}, output), 0) << output.err;
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);

    const std::string socket = runtime.file(std::string(remote::ctl::kAppId) + "/ctl-" + pid + ".sock");
    EXPECT_TRUE(std::filesystem::exists(socket));
    EXPECT_TRUE(window.stop()) << "the window closes on SIGTERM";
    EXPECT_FALSE(std::filesystem::exists(socket));
}

} // namespace
