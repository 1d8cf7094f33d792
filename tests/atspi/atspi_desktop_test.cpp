// The real window under Xvfb on a private session bus, read and driven only through the
// desktop accessibility bus by a separate assistive-technology client (tests/atspi/
// atspi_client.py on the system Python with its AT-SPI bindings), as a screen reader or an
// accessibility-based automation tool would.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>

#include "atspi/SessionBus.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/Sshd.h"
#include "fixtures/TestSupport.h"
#include "fixtures/WindowProcess.h"
#include "fixtures/Xvfb.h"
#include "support/UniqueFd.h"

namespace {

using Json = nlohmann::json;
using test_support::ScopedEnv;
using test_support::WindowProcess;

/// The system Python carries the AT-SPI bindings; one found first in PATH may not.
constexpr const char* kPython = "/usr/bin/python3";
/// Each client step waits at most 30 s itself; this only ends a client that hangs.
constexpr auto kClientLimit = std::chrono::seconds(150);

class DesktopAccess : public ::testing::Test {
protected:
    void SetUp() override {
        // Missing tools fail the test with the reason, never skip it.
        ASSERT_TRUE(test_support::find_program("Xvfb")) << "install the packages in scripts/packages.txt";
        ASSERT_EQ(test_support::run_command({kPython, "-c", "import pyatspi"}), 0)
            << kPython << " cannot import pyatspi; install the packages in scripts/packages.txt";
        std::string why;
        m_bus = test_support::SessionBus::start(&why);
        ASSERT_NE(m_bus, nullptr) << why;
        // The window and the client find the accessibility bus through this session.
        m_env.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", m_bus->address().c_str()));
        m_env.push_back(std::make_unique<ScopedEnv>("AT_SPI_BUS_ADDRESS", nullptr));
        m_env.push_back(std::make_unique<ScopedEnv>("NO_AT_BRIDGE", nullptr));
        m_xvfb = test_support::Xvfb::start({}, &why);
        ASSERT_NE(m_xvfb, nullptr) << why;
    }

    std::unique_ptr<WindowProcess> start_window(std::vector<std::string> args = {},
                                                std::string ssh_key = {}) {
        auto options =
            WindowProcess::Options::in_folder(m_temp, m_xvfb->display(), REMOTE_BINARY, REMOTE_CTL_BINARY);
        options.args = std::move(args);
        options.ssh_key = std::move(ssh_key);
        std::string why;
        auto window = WindowProcess::start(options, &why);
        EXPECT_NE(window, nullptr) << why;
        return window;
    }

    /// Runs the client with `args` after the application name; its standard output.
    static int client(const std::vector<std::string>& args, std::string& output) {
        std::vector<std::string> argv{kPython, ATSPI_CLIENT, "Remote"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::run_command(argv, &output, kClientLimit);
    }

    test_support::TempDir m_temp;
    std::unique_ptr<test_support::SessionBus> m_bus;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    std::unique_ptr<test_support::Xvfb> m_xvfb;
};

TEST_F(DesktopAccess, AClientAddsAConnectionThroughTheBusAndHearsFocusMove) {
    auto window = start_window();
    ASSERT_NE(window, nullptr);
    std::string output;
    ASSERT_EQ(client({"journey", "Lab router", "192.0.2.7"}, output), 0) << output << "\nwindow:\n" << window->log();
    EXPECT_NE(output.find("ITEM Lab router"), std::string::npos) << output;
    EXPECT_NE(output.find("FOCUS Search saved connections"), std::string::npos) << output;
    EXPECT_NE(output.find("INSERTED Lab router"), std::string::npos) << output;
    EXPECT_NE(output.find("CARET 10"), std::string::npos) << output;
    EXPECT_NE(output.find("WORD router"), std::string::npos) << output;
    // The entry was set through the typing path: the document holds what the client set.
    std::string tree;
    ASSERT_EQ(window->ctl({"tree", "--json"}, &tree), 0);
    EXPECT_NE(tree.find("Lab router"), std::string::npos);
    EXPECT_TRUE(window->running()) << window->log();
}

// ---- the terminal read by a screen reader -------------------------------------------------

/// Lines without their trailing blanks, and without the blank lines at the end.
std::vector<std::string> trimmed_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

/// The screen remote-ctl shows, without the cursor line it ends with.
std::string screen_of(const WindowProcess& window) {
    std::string output;
    if (window.ctl({"terminal"}, &output) != 0) {
        return {};
    }
    const std::size_t cursor = output.rfind("\ncursor ");
    return cursor == std::string::npos ? output : output.substr(0, cursor);
}

TEST_F(DesktopAccess, AScreenReaderReadsTheTerminalsRowsAsLines) {
    const std::string key = m_temp.file("client_ed25519");
    ASSERT_TRUE(test_support::make_ssh_key(key, "ed25519"));
    std::string why;
    auto sshd = test_support::Sshd::start(m_temp.path(), {}, &why);
    ASSERT_NE(sshd, nullptr) << "sshd could not start: " << why;
    sshd->authorize(key + ".pub");
    auto window = start_window({}, key);
    ASSERT_NE(window, nullptr);

    const std::string id = "6f1c1a52-4d0e-4b59-9c43-2b8f1f6a7d10";
    const std::string payload = R"({"UpsertConnection":{"id":")" + id +
                                R"(","name":"Reader shell","host":"127.0.0.1","port":)" +
                                std::to_string(sshd->port()) + R"(,"user":")" +
                                test_support::current_user_name() +
                                R"(","kind":"Ssh","auth":"PublicKey","group":""}})";
    std::string output;
    ASSERT_EQ(window->ctl({"document", payload}, &output), 0) << output;
    ASSERT_EQ(window->ctl({"act", "remote.connection:" + id + ":select", "activate"}, &output), 0) << output;
    // The first attempt stops at the unknown host key; trusting it connects.
    (void)window->ctl({"do", "remote.connection:" + id, "connect", "--wait", "30"}, &output);
    ASSERT_EQ(window->ctl({"do", "remote.session:" + id, "trust-host-key", "--wait", "30"}, &output), 0)
        << output;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            const auto lines = trimmed_lines(screen_of(*window));
            const char last = lines.empty() || lines.back().empty() ? '\0' : lines.back().back();
            return last == '$' || last == '#' || last == '>';
        },
        kClientLimit / 2))
        << screen_of(*window) << "\nwindow:\n" << window->log();

    // The bus gives the same rows as the control socket, one line each, with the caret on the prompt.
    Json read;
    std::vector<std::string> screen;
    const bool same = test_support::wait_until(
        [&] {
            std::string bus_out;
            if (client({"terminal"}, bus_out) != 0) {
                return false;
            }
            read = Json::parse(bus_out);
            screen = trimmed_lines(screen_of(*window));
            return trimmed_lines(read["text"].get<std::string>()) == screen;
        },
        kClientLimit / 2);
    ASSERT_TRUE(same) << read.dump() << "\nscreen:\n" << screen_of(*window);
    std::string joined;
    for (const auto& line : read["lines"]) {
        joined += line.get<std::string>();
    }
    EXPECT_EQ(joined, read["text"].get<std::string>());
    ASSERT_GE(read["lines"].size(), screen.size());
    const std::string prompt_line = read["lines"][screen.size() - 1].get<std::string>();
    EXPECT_EQ(trimmed_lines(prompt_line), std::vector<std::string>{screen.back()});
    EXPECT_EQ(read["caret_line"], prompt_line) << read.dump();
}

// ---- the same tree through both doors -----------------------------------------------------

const std::map<std::string, std::string>& role_names() {
    static const std::map<std::string, std::string> names{
        {"window", "frame"},         {"dialog", "dialog"},           {"group", "panel"},
        {"toolbar", "tool bar"},     {"list", "list"},               {"list item", "list item"},
        {"button", "push button"},   {"toggle button", "toggle button"}, {"radio button", "radio button"},
        {"text field", "entry"},     {"label", "label"},             {"heading", "heading"},
        {"terminal", "terminal"},    {"remote screen", "canvas"},
    };
    return names;
}

/// The AT-SPI states a node of the control socket's tree must show, sorted like the client's.
std::vector<std::string> expected_states(const Json& node) {
    std::set<std::string> states;
    const auto flag = [&](const char* key) { return node[key].is_boolean() && node[key].get<bool>(); };
    if (flag("focused")) states.insert("focused");
    if (flag("selected")) states.insert("selected");
    if (flag("modal")) states.insert("modal");
    if (node["toggled"].is_boolean()) states.insert("checkable");
    if (flag("toggled")) states.insert("checked");
    if (node["expanded"].is_boolean()) states.insert("expandable");
    if (flag("expanded")) states.insert("expanded");
    if (!node["bounds"].is_null() || node["role"] == "window") states.insert("showing");
    return {states.begin(), states.end()};
}

/// Compares one node and its subtree; counts the rows whose value text was compared.
void expect_same(const Json& ctl, const Json& bus, const std::string& path, int& rows_with_text) {
    SCOPED_TRACE(path);
    const std::string role = ctl["role"].get<std::string>();
    EXPECT_EQ(bus["role"], role_names().at(role));
    EXPECT_EQ(bus["name"], ctl["label"].is_string() ? ctl["label"].get<std::string>() : std::string());
    EXPECT_EQ(bus["description"], ctl["description"].is_string() ? ctl["description"].get<std::string>() : "");
    EXPECT_EQ(bus["states"].get<std::vector<std::string>>(), expected_states(ctl));
    // Nodes that take actions offer their default one first, toggles also "toggle". No node
    // offers a numeric value; rows give their value as the "value" attribute.
    std::vector<std::string> actions;
    if (ctl["id"].is_string()) {
        actions.push_back("activate");
        if (role == "toggle button" || role == "radio button") {
            actions.push_back("toggle");
        }
    }
    EXPECT_EQ(bus["actions"].get<std::vector<std::string>>(), actions);
    EXPECT_TRUE(bus["value"].is_null()) << bus["value"];
    if (role == "list item") {
        EXPECT_EQ(bus["value_attribute"], ctl["value"]);
        rows_with_text += ctl["value"].is_string() && !ctl["value"].get<std::string>().empty() ? 1 : 0;
    } else {
        EXPECT_TRUE(bus["value_attribute"].is_null()) << bus["value_attribute"];
    }
    ASSERT_EQ(bus["children"].size(), ctl["children"].size());
    for (std::size_t i = 0; i < ctl["children"].size(); ++i) {
        const Json& child = ctl["children"][i];
        expect_same(child, bus["children"][i],
                    path + "/" + child["role"].get<std::string>() + " " + child["label"].dump(), rows_with_text);
    }
}

TEST_F(DesktopAccess, TheBusShowsTheSameTreeAsTheControlSocketOnTheSampleSurfaces) {
    // Sample data and the review surfaces give every role, state and nesting the app has.
    ScopedEnv sample("PEMU_REMOTE_SAMPLE", "1");
    constexpr const char* kSurfaces[] = {"", "form", "narrow-open", "session-ssh", "session-vnc", "confirm-delete"};
    int rows_with_text = 0;
    for (const char* surface : kSurfaces) {
        SCOPED_TRACE(std::string("surface '") + surface + "'");
        auto window = start_window(*surface ? std::vector<std::string>{"--surface", surface}
                                            : std::vector<std::string>{});
        ASSERT_NE(window, nullptr);
        std::string ctl_out;
        ASSERT_EQ(window->ctl({"tree", "--json"}, &ctl_out), 0) << ctl_out;
        std::string bus_out;
        ASSERT_EQ(client({"dump"}, bus_out), 0) << bus_out << "\nwindow:\n" << window->log();
        const Json ctl_tree = Json::parse(ctl_out);
        const Json bus_apps = Json::parse(bus_out);
        ASSERT_EQ(bus_apps.size(), 1u) << bus_out;
        expect_same(ctl_tree, bus_apps[0], "", rows_with_text);
    }
    EXPECT_GT(rows_with_text, 0) << "no row's value text was compared";
}

} // namespace

namespace {

std::size_t count_lines_with(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        count += text.substr(start, end - start).find(needle) != std::string::npos ? 1 : 0;
        start = end + 1;
    }
    return count;
}

/// Starts the real window on an Xvfb of its own with files in `temp`, checks that it shows the
/// list, and returns what it wrote on standard error; empty when it never came up.
std::string log_of_a_window_that_came_up(const test_support::TempDir& temp) {
    EXPECT_TRUE(test_support::find_program("Xvfb")) << "install the packages in scripts/packages.txt";
    std::string why;
    auto xvfb = test_support::Xvfb::start({}, &why);
    EXPECT_NE(xvfb, nullptr) << why;
    if (xvfb == nullptr) {
        return {};
    }
    const auto options =
        WindowProcess::Options::in_folder(temp, xvfb->display(), REMOTE_BINARY, REMOTE_CTL_BINARY);
    auto window = WindowProcess::start(options, &why);
    EXPECT_NE(window, nullptr) << why;
    if (window == nullptr) {
        return {};
    }
    std::string tree;
    EXPECT_EQ(window->ctl({"tree", "--json"}, &tree), 0);
    EXPECT_NE(tree.find("Add connection"), std::string::npos);
    return window->log();
}

TEST(DesktopWithoutBus, TheWindowRunsAsBeforeAndSaysSoInOneLineAtMost) {
    const ScopedEnv no_session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const ScopedEnv no_bus("AT_SPI_BUS_ADDRESS", nullptr);
    test_support::TempDir temp;
    const std::string log = log_of_a_window_that_came_up(temp);
    EXPECT_LE(count_lines_with(log, "ccessib") + count_lines_with(log, "AT-SPI") + count_lines_with(log, "atk"), 1u)
        << log;
}

TEST(DesktopWithoutBus, ASessionBusThatNeverAnswersIsLeftOutAndTheWindowComes) {
    test_support::TempDir temp;
    // A bus that takes connections and never says a word: the kernel queues them, nobody reads.
    const std::string path = temp.file("silent-bus");
    support::UniqueFd silent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(silent.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent.get(), 16), 0);
    const ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str());
    const ScopedEnv no_bus("AT_SPI_BUS_ADDRESS", nullptr);
    const ScopedEnv bridge_on("NO_AT_BRIDGE", nullptr);
    const std::string log = log_of_a_window_that_came_up(temp);
    EXPECT_EQ(count_lines_with(log, "running without the D-Bus session bus, which did not answer within 5 seconds"), 1u)
        << log;
    EXPECT_LE(count_lines_with(log, "ccessib"), 1u) << log;
}

} // namespace
