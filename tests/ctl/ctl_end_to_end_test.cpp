#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ctl/CtlCommands.h"
#include "ctl/CtlWindows.h"
#include "fixtures/TestSupport.h"
#include "platform/ui/control/ControlFixture.h"
#include "platform/ui/control/ControlServer.h"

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
        m_thread = std::thread([this, quiet_for] {
            for (const auto until = std::chrono::steady_clock::now() + quiet_for;
                 !m_stop && std::chrono::steady_clock::now() < until;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            while (!m_stop) {
                auto fds = m_server->poll_set();
                (void)::poll(fds.data(), fds.size(), 10);
                m_server->serve(target);
            }
        });
    }
    ~ServedWindow() {
        m_stop = true;
        m_thread.join();
    }
    ServedWindow(const ServedWindow&) = delete;
    ServedWindow& operator=(const ServedWindow&) = delete;

    TestTarget target; // read by the test only after the thread is stopped, or for its document

  private:
    std::unique_ptr<ControlServer> m_server;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CtlEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        auto server = ControlServer::open_for(remote::ctl::kAppId);
        ASSERT_TRUE(server) << server.error();
        window = std::make_unique<ServedWindow>(std::move(*server));
    }
    int ctl(std::initializer_list<const char*> args) {
        output = CtlOutput{};
        return run_ctl(std::vector<std::string>(args.begin(), args.end()), output);
    }

    test_support::TempDir m_runtime;
    ScopedEnv m_env{"XDG_RUNTIME_DIR", m_runtime.path().c_str()};
    std::unique_ptr<ServedWindow> window;
    CtlOutput output;
};

TEST_F(CtlEndToEnd, ListFindsTheWindowAndSkipsDeadSockets) {
    // A socket file whose window is gone: nothing listens behind it.
    const std::string dead = m_runtime.file(std::string(remote::ctl::kAppId) + "/ctl-999999.sock");
    std::ofstream(dead) << "";
    EXPECT_EQ(ctl({"list"}), 0) << output.err;
    EXPECT_EQ(output.out, std::to_string(::getpid()) + " Test window\n");
}

TEST_F(CtlEndToEnd, ResourcesAsTextAndJson) {
    ASSERT_EQ(ctl({"resources"}), 0) << output.err;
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
    EXPECT_EQ(output.out.rfind("accepted ", 0), 0u) << output.out;
    EXPECT_EQ(output.out.size(), std::string("accepted \n").size() + 32);

    EXPECT_EQ(ctl({"do", "test.machine:1", "stop"}), 1);
    EXPECT_EQ(output.err, "remote-ctl: not_running: Nothing is running\n");
    EXPECT_EQ(ctl({"do", "test.machine:1", "start", "text=fail", "--wait", "1"}), 1);
    EXPECT_EQ(output.err, "remote-ctl: operation_failed: cannot start that\n");
    EXPECT_EQ(ctl({"do", "nowhere", "start"}), 1);
    EXPECT_NE(output.err.find("unknown_resource"), std::string::npos);
}

TEST_F(CtlEndToEnd, DocumentTreeActTerminalAndScreenshot) {
    EXPECT_EQ(ctl({"document", R"({"key":"colour","value":"blue"})"}), 0) << output.err;
    EXPECT_EQ(ctl({"do", "test.machine:1", "rename", "value=Box"}), 0) << output.err;

    ASSERT_EQ(ctl({"tree"}), 0) << output.err;
    EXPECT_EQ(output.out, "window \"Test\"\n  button \"OK\" [test.ok]\n");
    ASSERT_EQ(ctl({"tree", "--json"}), 0);
    EXPECT_EQ(output.out, pemu_ui::access_tree_json(*window->target.widget_impl.accessibility_node()) + "\n")
        << "the tree exactly as the window gives it";

    EXPECT_EQ(ctl({"act", "test.ok", "activate"}), 0);
    EXPECT_EQ(output.out, "handled\n");
    EXPECT_EQ(ctl({"act", "test.gone", "focus"}), 1);
    EXPECT_EQ(ctl({"act", "test.ok", "dance"}), 1);
    EXPECT_NE(output.err.find("unknown_action_kind"), std::string::npos);

    ASSERT_EQ(ctl({"terminal"}), 0) << output.err;
    EXPECT_EQ(output.out, "hi\ncursor 2,0\n");
    ASSERT_EQ(ctl({"terminal", "--json"}), 0);
    EXPECT_EQ(json::parse(output.out)["lines"], json::array({"hi"}));

    test_support::TempDir work;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    const int status = ctl({"screenshot", "shot.png"});
    std::filesystem::current_path(previous);
    EXPECT_EQ(status, 0) << output.err;
    EXPECT_EQ(output.out, work.file("shot.png") + "\n") << "a relative path is made absolute";
    EXPECT_TRUE(std::filesystem::exists(work.file("shot.png")));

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
    ServedWindow other(std::make_unique<ControlServer>(std::move(*other_listener), ::geteuid()));
    const std::string own = std::to_string(::getpid());
    EXPECT_EQ(ctl({"list"}), 0);
    EXPECT_EQ(output.out, "1 Test window\n" + own + " Test window\n");
    EXPECT_EQ(ctl({"tree"}), 2);
    EXPECT_NE(output.err.find("--window"), std::string::npos);
    EXPECT_NE(output.err.find(own + " Test window"), std::string::npos);
    EXPECT_EQ(ctl({"--window", own.c_str(), "tree"}), 0) << output.err;
    EXPECT_EQ(ctl({"--window", "2", "tree"}), 1);
}

} // namespace
