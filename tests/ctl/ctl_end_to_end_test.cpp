#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ctl/CtlCommands.h"
#include "ctl/CtlConnection.h"
#include "ctl/CtlWindows.h"
#include "fixtures/TestSupport.h"
#include "platform/ui/control/ControlFixture.h"
#include "platform/ui/control/ControlServer.h"
#include "support/UniqueFd.h"

namespace {

using namespace control_test;
using nlohmann::json;
using pemu_ui::control::ControlServer;
using remote::ctl::CtlOutput;
using remote::ctl::run_ctl;

/// A window stand-in on its own thread: the server and its target are touched by that thread
/// only, as the UI thread owns them in a window.
class ServedWindow {
  public:
    /// `quiet_for`: how long the window leaves its socket unserved first, as a window busy with
    /// its first paint does.
    explicit ServedWindow(std::unique_ptr<ControlServer> server,
                          std::chrono::milliseconds quiet_for = std::chrono::milliseconds(0))
        : m_server(std::move(server)) {
        // The quiet period is slept in 10 ms steps that check m_stop, so destroying the object
        // during it does not wait out the full delay.
        m_thread = std::thread([this, quiet_for] {
            for (const auto until = std::chrono::steady_clock::now() + quiet_for;
                 !m_stop && std::chrono::steady_clock::now() < until;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            while (!m_stop) {
                // poll's 10 ms timeout bounds how long a stop request can go unnoticed. serve runs
                // after every wake-up or timeout, whether or not a descriptor is ready.
                auto fds = m_server->poll_set();
                (void)::poll(fds.data(), fds.size(), 10);
                m_server->serve(target);
            }
        });
    }
    ~ServedWindow() {
        // m_stop must be set before join, or the thread's loop would never end and join would
        // block forever.
        m_stop = true;
        m_thread.join();
    }
    ServedWindow(const ServedWindow&) = delete;
    ServedWindow& operator=(const ServedWindow&) = delete;

    TestTarget target; // read by the test only after the thread is stopped, or for its document

  private:
    std::unique_ptr<ControlServer> m_server;
    // Atomic because the test thread writes it and the serving thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Member order matters: m_runtime exists before m_env points XDG_RUNTIME_DIR at it. The window is
// destroyed first, so its thread stops before the variable is restored and the folder is removed.
class CtlEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // open_for places the socket in the app's folder under the runtime directory, named after
        // this process's pid, as the paths built in later tests show.
        auto server = ControlServer::open_for(remote::ctl::kAppId);
        ASSERT_TRUE(server) << server.error();
        window = std::make_unique<ServedWindow>(std::move(*server));
    }
    int ctl(std::initializer_list<const char*> args) {
        // output is reset on every call, so each check sees only that command's text.
        output = CtlOutput{};
        return run_ctl(std::vector<std::string>(args.begin(), args.end()), output);
    }

    test_support::TempDir m_runtime;
    ScopedEnv m_env{"XDG_RUNTIME_DIR", m_runtime.path().c_str()};
    std::unique_ptr<ServedWindow> window;
    CtlOutput output;
};

TEST_F(CtlEndToEnd, ListFindsTheWindowAndSkipsDeadSockets) {
    // The socket of a window that is gone: it listened once, and its file stayed behind.
    const std::string dead = m_runtime.file(std::string(remote::ctl::kAppId) + "/ctl-999999.sock");
    {
        auto listener = pemu_ui::control::ControlListener::open(dead);
        ASSERT_TRUE(listener) << listener.error();
        // The hard link keeps the socket's inode once the listener goes out of scope. Renaming it
        // back leaves a socket file at the path with nobody listening, whatever the listener did
        // with its path when it closed.
        ASSERT_EQ(::link(dead.c_str(), (dead + ".kept").c_str()), 0);
    }
    ASSERT_EQ(::rename((dead + ".kept").c_str(), dead.c_str()), 0);
    ASSERT_TRUE(std::filesystem::is_socket(dead));
    EXPECT_EQ(ctl({"list"}), 0) << output.err;
    // Only this process's window is listed; the dead socket is left out rather than reported as an
    // error.
    EXPECT_EQ(output.out, std::to_string(::getpid()) + " Test window\n");
}

TEST_F(CtlEndToEnd, ResourcesAsTextAndJson) {
    ASSERT_EQ(ctl({"resources"}), 0) << output.err;
    // The text form indents each level by two spaces and lists actions as "- id  label". It adds
    // "(live)" or "(view)", then the input names with "=", then "unavailable:" followed by the
    // code and message.
    EXPECT_EQ(output.out, "test.root  Everything\n"
                          "  test.machine:1  Machine one\n"
                          "    - start  Start  (live)  inputs: text=\n"
                          "    - show  Show  (view)\n"
                          "    - rename  Rename  inputs: value=\n"
                          "    - stop  Stop  (live)  unavailable: not_running: Nothing is running\n");
    ASSERT_EQ(ctl({"resources", "--json"}), 0);
    const json parsed = json::parse(output.out);
    EXPECT_EQ(parsed[0]["children"][0]["id"], "test.machine:1");
}

TEST_F(CtlEndToEnd, DoPerformsBeginsAndWaits) {
    EXPECT_EQ(ctl({"do", "test.machine:1", "show"}), 0) << output.err;
    EXPECT_EQ(output.out, "done\n");
    EXPECT_EQ(ctl({"do", "test.machine:1", "start", "text=go", "--wait", "10"}), 0) << output.err;
    EXPECT_EQ(output.out, "completed\n");
    EXPECT_EQ(ctl({"do", "test.machine:1", "start"}), 0);
    // An unwaited start prints "accepted " and a request id. The size check pins that id at 32
    // characters.
    EXPECT_EQ(output.out.rfind("accepted ", 0), 0u) << output.out;
    EXPECT_EQ(output.out.size(), std::string("accepted \n").size() + 32);

    EXPECT_EQ(ctl({"do", "test.machine:1", "stop"}), 1);
    // A refused action exits 1 with "remote-ctl: code: message" on standard error.
    EXPECT_EQ(output.err, "remote-ctl: not_running: Nothing is running\n");
    EXPECT_EQ(ctl({"do", "test.machine:1", "start", "text=fail", "--wait", "1"}), 1);
    EXPECT_EQ(output.err, "remote-ctl: operation_failed: cannot start that\n");
    EXPECT_EQ(ctl({"do", "nowhere", "start"}), 1);
    EXPECT_NE(output.err.find("unknown_resource"), std::string::npos);
}

TEST_F(CtlEndToEnd, AnOperationNobodyWaitsForLeavesRoomAndCanBePolledLater) {
    ASSERT_EQ(ctl({"do", "test.machine:1", "start"}), 0) << output.err;
    ASSERT_EQ(output.out.rfind("accepted ", 0), 0u) << output.out;
    // Offset 9 is the length of "accepted ", so this takes exactly the 32-character request id.
    const std::string first = output.out.substr(9, 32);
    // A second start succeeds while the first is still unpolled, and the first can still be polled
    // afterwards.
    EXPECT_EQ(ctl({"do", "test.machine:1", "start", "--wait", "10"}), 0) << output.err;
    EXPECT_EQ(output.out, "completed\n");
    EXPECT_EQ(ctl({"poll", first.c_str()}), 0) << output.err;
    EXPECT_EQ(output.out, "completed\n");

    ASSERT_EQ(ctl({"do", "test.machine:1", "start", "text=doomed"}), 0) << output.err;
    const std::string doomed = output.out.substr(9, 32);
    // A wait that runs out before the operation ends exits 3, and the message names the request so
    // it can be polled later.
    ASSERT_EQ(ctl({"do", "test.machine:1", "start", "text=forever", "--wait", "0.2"}), 3);
    EXPECT_NE(output.err.find("still running"), std::string::npos) << output.err;
    ASSERT_NE(output.err.find("(request "), std::string::npos) << output.err;
    // 9 is the length of "(request ", so the 32 characters after it are the request id.
    const std::string forever = output.err.substr(output.err.find("(request ") + 9, 32);
    EXPECT_EQ(ctl({"poll", doomed.c_str()}), 1);
    // A failed operation reports through poll on standard output and exits 1.
    EXPECT_EQ(output.out, "failed test.doomed it broke\n");
    EXPECT_EQ(ctl({"poll", forever.c_str()}), 3) << output.err;
    EXPECT_EQ(output.out, "running\n");

    EXPECT_EQ(ctl({"poll", std::string(32, '0').c_str()}), 1);
    EXPECT_NE(output.err.find("unknown_request"), std::string::npos) << output.err;
    // A well-formed id that matches nothing gives exit 1 with unknown_request, while a word that
    // is not a request id at all is a usage error with exit 2.
    EXPECT_EQ(ctl({"poll", "nonsense"}), 2);
}

TEST_F(CtlEndToEnd, ASocketServedByAnotherUserIsNotTrusted) {
    const std::string socket =
        m_runtime.file(std::string(remote::ctl::kAppId) + "/ctl-" + std::to_string(::getpid()) + ".sock");
    ASSERT_TRUE(remote::ctl::CtlConnection::connect(socket, ::geteuid()));
    // The window here runs as this user; a client of another user must not believe it.
    auto refused = remote::ctl::CtlConnection::connect(socket, ::geteuid() + 1);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("another user"), std::string::npos) << refused.error();
}

TEST_F(CtlEndToEnd, AFolderOpenToOthersIsNotTrusted) {
    const std::string folder = m_runtime.file(remote::ctl::kAppId);
    // Group and others are given read and execute on the folder. Every command must then refuse
    // it, quote the mode in its message, and print nothing on standard output.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(ctl({"list"}), 1);
    EXPECT_NE(output.err.find("0755"), std::string::npos) << output.err;
    EXPECT_EQ(ctl({"tree"}), 1);
    const std::string own = std::to_string(::getpid());
    EXPECT_EQ(ctl({"--window", own.c_str(), "tree"}), 1);
    EXPECT_TRUE(output.out.empty());
}

/// The first eight bytes of `text`.
std::string magic_of(const std::string& text) {
    return text.substr(0, 8);
}

std::string file_text(const std::string& path) {
    // O_NONBLOCK lets a FIFO with no writer open at once instead of blocking. A missing file or a
    // read error just ends with the text read so far, possibly empty.
    support::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    std::string text;
    char chunk[65536];
    for (ssize_t n = 0; file && (n = ::read(file.get(), chunk, sizeof(chunk))) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

TEST_F(CtlEndToEnd, AScreenshotReplacesWhatIsAtItsPathAndNeverWritesThroughIt) {
    test_support::TempDir work;
    const std::string png_magic = "\x89PNG\r\n\x1a\n";
    const std::string elsewhere = work.file("elsewhere.txt");
    std::ofstream(elsewhere) << "keep me";
    ASSERT_EQ(::symlink(elsewhere.c_str(), work.file("link.png").c_str()), 0);
    ASSERT_EQ(::mkfifo(work.file("fifo.png").c_str(), 0600), 0);
    std::ofstream(work.file("old.png")) << "an older picture";
    // Four cases: a new path, a symlink to another file, a FIFO, and an existing regular file.
    // Each must end up as a regular file holding a PNG.
    for (const char* name : {"new.png", "link.png", "fifo.png", "old.png"}) {
        SCOPED_TRACE(name);
        const std::string path = work.file(name);
        const int status = ctl({"screenshot", path.c_str()});
        // A window that opened the FIFO itself would wait for a reader: give it one.
        support::UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        EXPECT_EQ(status, 0) << output.err;
        EXPECT_EQ(output.out, path + "\n");
        // symlink_status does not follow links, so this fails if link.png were still a symlink
        // that the picture was written through.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_EQ(magic_of(file_text(path)), png_magic);
    }
    EXPECT_EQ(file_text(elsewhere), "keep me") << "the link's target is untouched";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"elsewhere.txt", "fifo.png", "link.png", "new.png", "old.png"}))
        << "no temporary file is left behind";

    // "-" sends the picture to standard output instead of a file.
    ASSERT_EQ(ctl({"screenshot", "-"}), 0) << output.err;
    EXPECT_EQ(magic_of(output.out), png_magic);

    // A path whose folder does not exist fails with exit 1 and an error message.
    EXPECT_EQ(ctl({"screenshot", work.file("no/such/folder.png").c_str()}), 1);
    EXPECT_FALSE(output.err.empty());
}

TEST_F(CtlEndToEnd, DocumentTreeActTerminalAndScreenshot) {
    EXPECT_EQ(ctl({"document", R"({"key":"colour","value":"blue"})"}), 0) << output.err;
    EXPECT_EQ(ctl({"do", "test.machine:1", "rename", "value=Box"}), 0) << output.err;

    ASSERT_EQ(ctl({"tree"}), 0) << output.err;
    // The text tree indents each child by two spaces and shows an id in square brackets after the
    // label.
    EXPECT_EQ(output.out, "window \"Test\"\n  button \"OK\" [test.ok]\n");
    ASSERT_EQ(ctl({"tree", "--json"}), 0);
    EXPECT_EQ(output.out, pemu_ui::access_tree_json(*window->target.widget_impl.accessibility_node()) + "\n")
        << "the tree exactly as the window gives it";

    EXPECT_EQ(ctl({"act", "test.ok", "activate"}), 0);
    EXPECT_EQ(output.out, "handled\n");
    // An unknown id and an unknown action kind both exit 1. Only the kind error is checked for its
    // code name.
    EXPECT_EQ(ctl({"act", "test.gone", "focus"}), 1);
    EXPECT_EQ(ctl({"act", "test.ok", "dance"}), 1);
    EXPECT_NE(output.err.find("unknown_action_kind"), std::string::npos);

    ASSERT_EQ(ctl({"terminal"}), 0) << output.err;
    // The rows come first and the cursor position follows on a final "cursor" line.
    EXPECT_EQ(output.out, "hi\ncursor 2,0\n");
    ASSERT_EQ(ctl({"terminal", "--json"}), 0);
    EXPECT_EQ(json::parse(output.out)["lines"], json::array({"hi"}));

    test_support::TempDir work;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    const int status = ctl({"screenshot", "shot.png"});
    // The working directory is process-wide, so it is restored right after the command. Later
    // steps and tests must not run inside a folder that is removed at scope end.
    std::filesystem::current_path(previous);
    EXPECT_EQ(status, 0) << output.err;
    EXPECT_EQ(output.out, work.file("shot.png") + "\n") << "a relative path is made absolute";
    EXPECT_TRUE(std::filesystem::exists(work.file("shot.png")));

    // Destroying the window stops its thread and server, so nothing answers on the folder
    // afterwards.
    window.reset();
    CtlOutput none;
    EXPECT_EQ(run_ctl(std::vector<std::string>{"tree"}, none), 1);
    EXPECT_EQ(none.err, "remote-ctl: no window is running\n");
}

TEST_F(CtlEndToEnd, AWindowSlowToSayHelloIsStillTheOneACommandReaches) {
    // Longer than listing waits for a hello, far shorter than a command waits for its answer.
    window.reset();
    auto server = ControlServer::open_for(remote::ctl::kAppId);
    ASSERT_TRUE(server) << server.error();
    window = std::make_unique<ServedWindow>(std::move(*server), std::chrono::milliseconds(2500));
    EXPECT_EQ(ctl({"tree"}), 0) << output.err;
    EXPECT_FALSE(output.out.empty());
}

TEST_F(CtlEndToEnd, SeveralWindowsNeedAChoice) {
    // A second socket in the folder, named after another pid, served by this process too.
    const std::string folder = m_runtime.file(remote::ctl::kAppId);
    auto other_listener = pemu_ui::control::ControlListener::open(folder + "/ctl-1.sock");
    ASSERT_TRUE(other_listener) << other_listener.error();
    // The second socket is served with this user's uid, so it passes the ownership check like the
    // fixture's own window.
    ServedWindow other(std::make_unique<ControlServer>(std::move(*other_listener), ::geteuid()));
    const std::string own = std::to_string(::getpid());
    EXPECT_EQ(ctl({"list"}), 0);
    // Both sockets answer with the same title, and the list gives each pid before it.
    EXPECT_EQ(output.out, "1 Test window\n" + own + " Test window\n");
    // With two windows and no --window, the command fails with exit 2 and lists the choices with
    // their pids.
    EXPECT_EQ(ctl({"tree"}), 2);
    EXPECT_NE(output.err.find("--window"), std::string::npos);
    EXPECT_NE(output.err.find(own + " Test window"), std::string::npos);
    EXPECT_EQ(ctl({"--window", own.c_str(), "tree"}), 0) << output.err;
    // A pid with no socket in the folder exits 1 rather than falling back to another window.
    EXPECT_EQ(ctl({"--window", "2", "tree"}), 1);
}

} // namespace
