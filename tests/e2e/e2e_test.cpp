// Journeys through the real window: a person's clicks and keys reach it from xdotool on an Xvfb
// display, and what the window then shows is read back through its control socket.

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/Desktop.h"
#include "fixtures/PngPixels.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/Sshd.h"
#include "fixtures/TestSupport.h"
#include "fixtures/WindowProcess.h"
#include "fixtures/Xvfb.h"
#include "fixtures/Xvnc.h"

namespace {

using e2e::Desktop;
using e2e::find_id;
using e2e::find_label;
using e2e::Node;
using e2e::read_tree;
using e2e::wait_for_tree;
using test_support::WindowProcess;

/// Long enough for a login under the sanitizers on a loaded machine; only a failure limit.
constexpr auto kSessionLimit = std::chrono::seconds(60);
/// How long a second window may take to notice a change in the shared document: it polls the
/// file every 2 s, so this only bounds a failure.
constexpr auto kDocumentPollLimit = std::chrono::seconds(30);
constexpr const char* kConnectionPrefix = "remote.connection:";

using Nodes = std::vector<Node>;

/// The connection id of the first list row, taken from its "remote.connection:ID:select" id.
std::string first_row_connection(const Nodes& nodes) {
    for (const auto& node : nodes) {
        const std::string suffix = ":select";
        if (node.role == "list item" && node.id.rfind(kConnectionPrefix, 0) == 0 &&
            node.id.size() > suffix.size() &&
            node.id.compare(node.id.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return node.id.substr(std::string(kConnectionPrefix).size(),
                                  node.id.size() - suffix.size() - std::string(kConnectionPrefix).size());
        }
    }
    return {};
}

bool has_row_named(const Nodes& nodes, const std::string& name) {
    return std::any_of(nodes.begin(), nodes.end(), [&](const Node& node) {
        return node.role == "list item" && node.label.rfind(name + ",", 0) == 0;
    });
}

std::string status_of(const Nodes& nodes) {
    for (const auto& node : nodes) {
        if (node.role == "label" &&
            (node.label == "Connecting" || node.label == "Connected" || node.label == "Not connected" ||
             node.label == "Session ended" || node.label.rfind("Connection failed:", 0) == 0 ||
             node.label.rfind("Not available:", 0) == 0)) {
            return node.label;
        }
    }
    return {};
}

/// The tree as indented text, for a failure's message.
std::string describe(const Nodes& nodes) {
    std::string text;
    for (const auto& node : nodes) {
        text += node.role + " \"" + node.label + "\"" + (node.id.empty() ? "" : " [" + node.id + "]") + "\n";
    }
    return text;
}

std::string terminal_text(const WindowProcess& window) {
    std::string output;
    return window.ctl({"terminal"}, &output) == 0 ? output : std::string();
}

bool wait_for_terminal(const WindowProcess& window, const std::function<bool(const std::string&)>& ready) {
    return test_support::wait_until([&] { return ready(terminal_text(window)); }, kSessionLimit);
}

/// True when the last line with text on the screen ends the way a shell's prompt does.
bool shows_prompt(const std::string& screen) {
    std::string last;
    std::size_t start = 0;
    while (start < screen.size()) {
        std::size_t end = screen.find('\n', start);
        if (end == std::string::npos) {
            end = screen.size();
        }
        std::string line = screen.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        // remote-ctl ends the screen with the cursor's position, which is not screen text.
        if (!line.empty() && line.rfind("cursor ", 0) != 0) {
            last = line;
        }
        start = end + 1;
    }
    return !last.empty() && (last.back() == '$' || last.back() == '#' || last.back() == '>');
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

/// A fresh connection id in the document's form.
std::string fresh_uuid() {
    std::string uuid = test_support::read_file("/proc/sys/kernel/random/uuid").value_or("");
    while (!uuid.empty() && uuid.back() == '\n') {
        uuid.pop_back();
    }
    return uuid;
}

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The journeys need the virtual display and the input tool: missing ones fail the test
        // with the reason, never skip it.
        for (const char* program : {"Xvfb", "xdotool"}) {
            ASSERT_TRUE(test_support::find_program(program))
                << program << " is not installed; install the packages in scripts/packages.txt";
        }
        std::string why;
        m_xvfb = test_support::Xvfb::start({}, &why);
        ASSERT_NE(m_xvfb, nullptr) << why;
        m_desktop = std::make_unique<Desktop>(m_xvfb->display());
        m_key = m_temp.file("client_ed25519");
        ASSERT_TRUE(test_support::make_ssh_key(m_key, "ed25519"));
    }

    void start_sshd() {
        std::string why;
        m_sshd = test_support::Sshd::start(m_temp.path(), {}, &why);
        ASSERT_NE(m_sshd, nullptr) << "sshd could not start: " << why;
        m_sshd->authorize(m_key + ".pub");
    }

    std::unique_ptr<WindowProcess> start_window() {
        auto options =
            WindowProcess::Options::in_folder(m_temp, m_xvfb->display(), REMOTE_BINARY, REMOTE_CTL_BINARY);
        options.ssh_key = m_key;
        std::string why;
        auto window = WindowProcess::start(options, &why);
        EXPECT_NE(window, nullptr) << why;
        return window;
    }

    /// Saves an SSH connection to this test's sshd through the form, as a person would.
    void save_ssh_connection_with_form(WindowProcess& window, const std::string& name,
                                       const std::string& auth = "remote.auth:public-key") {
        Desktop& d = *m_desktop;
        ASSERT_TRUE(d.focus(window));
        ASSERT_TRUE(d.click(window, "remote.connection.new")) << describe(read_tree(window));
        auto form =
            wait_for_tree(window, [](const Nodes& n) { return find_id(n, "remote.field:name").has_value(); });
        ASSERT_TRUE(find_id(form, "remote.field:name")) << describe(form);
        const auto fill = [&](const std::string& field, const std::string& text, bool replace) {
            ASSERT_TRUE(d.click(window, field));
            if (replace) {
                ASSERT_TRUE(d.key("ctrl+a"));
            }
            ASSERT_TRUE(d.type(text));
            const auto filled = wait_for_tree(window, [&](const Nodes& n) {
                const auto node = find_id(n, field);
                return node && node->value == text;
            });
            const auto node = find_id(filled, field);
            ASSERT_TRUE(node) << describe(filled);
            ASSERT_EQ(node->value, text);
        };
        ASSERT_NO_FATAL_FAILURE(fill("remote.field:name", name, false));
        ASSERT_NO_FATAL_FAILURE(fill("remote.field:host", "127.0.0.1", false));
        ASSERT_NO_FATAL_FAILURE(fill("remote.field:port", std::to_string(m_sshd->port()), true));
        ASSERT_NO_FATAL_FAILURE(fill("remote.field:user", test_support::current_user_name(), false));
        ASSERT_TRUE(d.click(window, auth));
        ASSERT_TRUE(d.click(window, "remote.form.save"));
        const auto list = wait_for_tree(window, [&](const Nodes& n) { return has_row_named(n, name); });
        ASSERT_TRUE(has_row_named(list, name)) << describe(list);
    }

    /// From the list, with the connection's row selected: Enter asks, Enter confirms. Returns
    /// the session page's tree once it settles on something other than "Connecting".
    Nodes connect_with_keys(WindowProcess& window, const std::string& name) {
        Desktop& d = *m_desktop;
        EXPECT_TRUE(d.key("Return"));
        const auto asking = wait_for_tree(
            window, [&](const Nodes& n) { return find_label(n, "Connect to " + name + "?").has_value(); });
        EXPECT_TRUE(find_label(asking, "Connect to " + name + "?")) << describe(asking);
        EXPECT_TRUE(d.key("Return"));
        return wait_for_tree(
            window,
            [](const Nodes& n) {
                const std::string status = status_of(n);
                return !status.empty() && status != "Connecting" && status != "Not connected";
            },
            kSessionLimit);
    }

    /// Saves an SSH connection named `name` through the document, selects it, connects with the
    /// keyboard, trusts the unknown host key through `remote-ctl` and waits for the shell's
    /// prompt.
    void open_trusted_shell(WindowProcess& window, const std::string& name) {
        ASSERT_TRUE(m_desktop->focus(window));
        const std::string id =
            save_connection_with_document(window, name, "Ssh", m_sshd->port(), "PublicKey");
        const auto list = wait_for_tree(window, [&](const Nodes& n) { return has_row_named(n, name); });
        ASSERT_TRUE(has_row_named(list, name)) << describe(list);
        ASSERT_EQ(window.ctl({"act", std::string(kConnectionPrefix) + id + ":select", "activate"}), 0);
        auto session = connect_with_keys(window, name);
        ASSERT_EQ(status_of(session).rfind("Connection failed:", 0), 0u) << describe(session);
        ASSERT_EQ(window.ctl({"do", "remote.session:" + id, "trust-host-key", "--wait", "30"}), 0);
        session = wait_for_tree(
            window, [](const Nodes& n) { return status_of(n) == "Connected"; }, kSessionLimit);
        ASSERT_EQ(status_of(session), "Connected") << describe(session);
        ASSERT_TRUE(wait_for_terminal(window, [](const std::string& screen) { return shows_prompt(screen); }))
            << terminal_text(window);
    }

    /// Saves a connection through the window's document, as another tool would; returns its id.
    std::string save_connection_with_document(WindowProcess& window, const std::string& name,
                                              const std::string& kind, std::uint16_t port,
                                              const std::string& auth) {
        const std::string id = fresh_uuid();
        const std::string payload = R"({"UpsertConnection":{"id":")" + id + R"(","name":")" + name +
                                    R"(","host":"127.0.0.1","port":)" + std::to_string(port) +
                                    R"(,"user":")" + test_support::current_user_name() + R"(","kind":")" +
                                    kind + R"(","auth":")" + auth + R"(","group":""}})";
        std::string output;
        EXPECT_EQ(window.ctl({"document", payload}, &output), 0) << output;
        return id;
    }

    test_support::TempDir m_temp;
    /// The window, the servers and the tools all inherit a home folder of the test's own.
    test_support::ScopedEnv m_home{"HOME", m_temp.path().c_str()};
    std::unique_ptr<test_support::Xvfb> m_xvfb;
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<test_support::Sshd> m_sshd;
    std::string m_key;
};

TEST_F(EndToEnd, NewSshConnectionTrustKeyAndRunACommand) {
    ASSERT_NO_FATAL_FAILURE(start_sshd());
    auto window = start_window();
    ASSERT_NE(window, nullptr);
    const std::string name = "E2E shell";
    ASSERT_NO_FATAL_FAILURE(save_ssh_connection_with_form(*window, name));
    const std::string id = first_row_connection(read_tree(*window));
    ASSERT_FALSE(id.empty());

    // The search narrows the list, and the row stays while its name matches.
    Desktop& d = *m_desktop;
    ASSERT_TRUE(d.click(*window, "remote.field:search"));
    ASSERT_TRUE(d.type("E2E"));
    const auto searched = wait_for_tree(*window, [](const Nodes& n) {
        const auto search = find_id(n, "remote.field:search");
        return search && search->value == "E2E";
    });
    ASSERT_TRUE(has_row_named(searched, name)) << describe(searched);

    // The first attempt stops at the unknown host key.
    auto session = connect_with_keys(*window, name);
    ASSERT_EQ(status_of(session).rfind("Connection failed:", 0), 0u) << describe(session);
    // The card offers "Trust key", clicked where its node says it is painted; trusting asks first.
    const std::string trust_id = std::string(kConnectionPrefix) + id + ":trust-host-key";
    const auto trust = find_id(session, trust_id);
    ASSERT_TRUE(trust && trust->bounds) << describe(session);
    EXPECT_EQ(trust->label, "Trust key");
    ASSERT_TRUE(d.click(*window, trust_id));
    const auto dialog = wait_for_tree(
        *window, [](const Nodes& n) { return find_id(n, "remote.confirmation.confirm").has_value(); });
    ASSERT_TRUE(find_label(dialog, "Trust SSH key for " + name + "?")) << describe(dialog);
    ASSERT_TRUE(d.click(*window, "remote.confirmation.confirm"));
    // Trusting the key reconnects on its own.
    session = wait_for_tree(
        *window, [](const Nodes& n) { return status_of(n) == "Connected"; }, kSessionLimit);
    ASSERT_EQ(status_of(session), "Connected") << describe(session);

    ASSERT_TRUE(wait_for_terminal(*window, [](const std::string& screen) { return shows_prompt(screen); }))
        << terminal_text(*window);
    ASSERT_TRUE(d.type("echo e2e-$((40+2))"));
    ASSERT_TRUE(d.key("Return"));
    // The typed line holds "e2e-$((40+2))"; only the shell's answer holds "e2e-42".
    ASSERT_TRUE(wait_for_terminal(*window, [](const std::string& screen) {
        return screen.find("e2e-42") != std::string::npos;
    })) << terminal_text(*window);

    // Plain Ctrl+W belongs to the shell while the terminal has the keyboard; the window's own
    // Disconnect takes Shift too.
    ASSERT_TRUE(d.key("ctrl+shift+w"));
    const auto list =
        wait_for_tree(*window, [](const Nodes& n) { return find_id(n, "remote.field:search").has_value(); });
    EXPECT_TRUE(find_id(list, "remote.field:search")) << describe(list);
    EXPECT_EQ(status_of(list), "");
}

// Copy and paste through the real X clipboard: text the shell printed is selected with a real
// drag and copied with Ctrl+Shift+C for another program to read; text another program put on
// the clipboard is pasted with Ctrl+Shift+V and runs on the server.
TEST_F(EndToEnd, SelectCopyAndPasteThroughTheXClipboard) {
    ASSERT_TRUE(test_support::find_program("xclip"))
        << "xclip is not installed; install the packages in scripts/packages.txt";
    ASSERT_NO_FATAL_FAILURE(start_sshd());
    auto window = start_window();
    ASSERT_NE(window, nullptr);
    Desktop& d = *m_desktop;
    ASSERT_NO_FATAL_FAILURE(open_trusted_shell(*window, "E2E clipboard"));

    ASSERT_TRUE(d.type("echo clip-$((6*7))"));
    ASSERT_TRUE(d.key("Return"));
    // The row the shell's answer is on (the typed line holds "clip-$((6*7))").
    int row = -1;
    ASSERT_TRUE(wait_for_terminal(*window, [&](const std::string& screen) {
        int index = 0;
        for (std::size_t at = 0; at < screen.size(); ++index) {
            auto end = screen.find('\n', at);
            end = end == std::string::npos ? screen.size() : end;
            std::string line = screen.substr(at, end - at);
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            if (line == "clip-42") {
                row = index;
                return shows_prompt(screen);
            }
            at = end + 1;
        }
        return false;
    })) << terminal_text(*window);
    const auto tree = read_tree(*window);
    const auto surface = find_label(tree, "Interactive SSH terminal");
    ASSERT_TRUE(surface && surface->bounds) << "the terminal's node has no bounds\n" << describe(tree);
    // Cells are 8.4 by 21 pixels at the default font, inset 16 from the terminal's corner.
    const auto& box = *surface->bounds;
    const auto x_of = [&](double col) { return std::to_string(static_cast<int>(box[0] + 16 + col * 8.4)); };
    const std::string y = std::to_string(static_cast<int>(box[1] + 16 + (row + 0.5) * 21));
    // From the first cell's left edge to the seventh cell's right half: "clip-42".
    ASSERT_EQ(d.xdotool({"mousemove", x_of(0.1), y, "mousedown", "1", "sleep", "0.2", "mousemove", x_of(3.5),
                         y, "sleep", "0.2", "mousemove", x_of(6.8), y, "sleep", "0.2", "mouseup", "1"}),
              0);
    // With REMOTE_TEST_SCREENSHOTS naming a folder, the window shows its selection there.
    if (const char* folder = std::getenv("REMOTE_TEST_SCREENSHOTS"); folder != nullptr && *folder != '\0') {
        EXPECT_EQ(window->ctl({"screenshot", std::string(folder) + "/e2e-terminal-selection.png"}), 0);
    }
    ASSERT_TRUE(d.key("ctrl+shift+c"));
    const auto selection = [&](const std::string& which) {
        std::string out;
        test_support::run_command({"env", "DISPLAY=" + m_xvfb->display(), "xclip", "-o", "-selection", which},
                                  &out, std::chrono::seconds(10));
        return out;
    };
    std::string copied;
    EXPECT_TRUE(test_support::wait_until([&] { return (copied = selection("clipboard")) == "clip-42"; },
                                         std::chrono::seconds(20)))
        << "the clipboard holds \"" << copied << "\"";
    EXPECT_EQ(selection("primary"), "clip-42") << "selecting offers the primary selection too";

    // Another program's clipboard text is pasted at the prompt and runs on the server.
    const std::string written = m_temp.file("pasted.txt");
    const std::string command = "echo from-clip-$((7*6)) > " + written;
    test_support::ChildProcess owner(
        {"sh", "-c", "printf %s \"$0\" | xclip -selection clipboard -quiet", command},
        m_temp.file("xclip.log"), {{"DISPLAY", m_xvfb->display()}});
    ASSERT_TRUE(
        test_support::wait_until([&] { return selection("clipboard") == command; }, std::chrono::seconds(20)))
        << "xclip does not offer the text";
    ASSERT_TRUE(d.key("ctrl+shift+v"));
    ASSERT_TRUE(wait_for_terminal(*window, [&](const std::string& screen) {
        return screen.find("from-clip-$((7*6))") != std::string::npos;
    })) << terminal_text(*window);
    ASSERT_TRUE(d.key("Return"));
    EXPECT_TRUE(test_support::wait_until(
        [&] { return test_support::read_file(written).value_or("") == "from-clip-42\n"; }, kSessionLimit))
        << test_support::read_file(written).value_or("(no file)");
    owner.stop();
}

// No password variable: the window asks in its credential dialog, answered through the
// accessibility tree (the password on remote-ctl's standard input, never in the tree), and the
// shell takes typing.
TEST_F(EndToEnd, PasswordAskedInTheWindowThenAShell) {
    const std::string password = "e2e-pw-" + std::to_string(::getpid());
    test_support::Sshd::Options options;
    options.password = password;
    options.password_shim = REMOTE_SSH_PASSWORD_SHIM;
    std::string why;
    m_sshd = test_support::Sshd::start(m_temp.path(), options, &why);
    ASSERT_NE(m_sshd, nullptr) << "sshd could not start: " << why;
    auto window = start_window();
    ASSERT_NE(window, nullptr);
    const std::string name = "E2E password";
    ASSERT_NO_FATAL_FAILURE(save_ssh_connection_with_form(*window, name, "remote.auth:password"));
    const std::string id = first_row_connection(read_tree(*window));
    ASSERT_FALSE(id.empty());

    // The unknown host key is trusted first, as for any new server.
    auto session = connect_with_keys(*window, name);
    ASSERT_EQ(status_of(session).rfind("Connection failed:", 0), 0u) << describe(session);
    Desktop& d = *m_desktop;
    ASSERT_TRUE(d.click(*window, std::string(kConnectionPrefix) + id + ":trust-host-key"));
    const auto trust = wait_for_tree(
        *window, [](const Nodes& n) { return find_id(n, "remote.confirmation.confirm").has_value(); });
    ASSERT_TRUE(d.click(*window, "remote.confirmation.confirm")) << describe(trust);

    const auto asking = wait_for_tree(
        *window, [](const Nodes& n) { return find_id(n, "remote.credential.field").has_value(); },
        kSessionLimit);
    const auto field = find_id(asking, "remote.credential.field");
    ASSERT_TRUE(field) << describe(asking);
    EXPECT_EQ(field->role, "password field");
    ASSERT_TRUE(find_label(asking, "Sign in to " + name)) << describe(asking);
    std::string output;
    ASSERT_EQ(window->ctl_with_input({"act", "remote.credential.field", "set-value", "-"}, password, &output),
              0)
        << output;
    output.clear();
    ASSERT_EQ(window->ctl({"tree"}, &output), 0);
    EXPECT_EQ(output.find(password), std::string::npos);
    ASSERT_EQ(window->ctl({"act", "remote.credential.connect", "activate"}, &output), 0) << output;

    session = wait_for_tree(
        *window, [](const Nodes& n) { return status_of(n) == "Connected"; }, kSessionLimit);
    ASSERT_EQ(status_of(session), "Connected") << describe(session) << m_sshd->log();
    EXPECT_FALSE(find_id(session, "remote.credential.field"));
    ASSERT_TRUE(wait_for_terminal(*window, [](const std::string& screen) { return shows_prompt(screen); }))
        << terminal_text(*window);
    ASSERT_TRUE(d.focus(*window));
    ASSERT_TRUE(d.type("echo pw-$((40+2))"));
    ASSERT_TRUE(d.key("Return"));
    ASSERT_TRUE(wait_for_terminal(*window, [](const std::string& screen) {
        return screen.find("pw-42") != std::string::npos;
    })) << terminal_text(*window);
    EXPECT_EQ(m_sshd->log().find(password), std::string::npos);
}

TEST_F(EndToEnd, ChangedHostKeyStopsBeforeTheShell) {
    ASSERT_NO_FATAL_FAILURE(start_sshd());
    auto window = start_window();
    ASSERT_NE(window, nullptr);
    const std::string name = "E2E changed";
    const std::string id = save_connection_with_document(*window, name, "Ssh", m_sshd->port(), "PublicKey");
    ASSERT_TRUE(m_desktop->focus(*window));
    const auto list = wait_for_tree(*window, [&](const Nodes& n) { return has_row_named(n, name); });
    ASSERT_TRUE(has_row_named(list, name)) << describe(list);
    ASSERT_EQ(window->ctl({"act", std::string(kConnectionPrefix) + id + ":select", "activate"}), 0);

    // The key is trusted once and the session opens.
    auto session = connect_with_keys(*window, name);
    ASSERT_EQ(status_of(session).rfind("Connection failed:", 0), 0u) << describe(session);
    ASSERT_EQ(window->ctl({"do", "remote.session:" + id, "trust-host-key", "--wait", "30"}), 0);
    session = wait_for_tree(
        *window, [](const Nodes& n) { return status_of(n) == "Connected"; }, kSessionLimit);
    ASSERT_EQ(status_of(session), "Connected") << describe(session);
    ASSERT_TRUE(m_desktop->key("ctrl+shift+w"));
    const auto back = wait_for_tree(*window, [&](const Nodes& n) { return has_row_named(n, name); });
    ASSERT_TRUE(has_row_named(back, name)) << describe(back);

    // The server now answers with another key: the window stops before logging in.
    std::string why;
    ASSERT_TRUE(m_sshd->replace_host_key("", &why)) << why;
    const std::size_t logins_before = count_of(m_sshd->log(), "Accepted publickey");
    ASSERT_EQ(window->ctl({"act", std::string(kConnectionPrefix) + id + ":select", "activate"}), 0);
    session = connect_with_keys(*window, name);
    const std::string status = status_of(session);
    ASSERT_EQ(status.rfind("Connection failed:", 0), 0u) << describe(session);
    EXPECT_NE(status.find("changed"), std::string::npos) << status;
    // The session's resource offers to forget the stale pin, which only a changed key does.
    std::string resources;
    ASSERT_EQ(window->ctl({"resources"}, &resources), 0);
    EXPECT_NE(resources.find("forget-host-key"), std::string::npos) << resources;
    EXPECT_EQ(count_of(m_sshd->log(), "Accepted publickey"), logins_before);
    // The refused session's terminal is there to read, and no shell ever wrote to it.
    std::string screen;
    ASSERT_EQ(window->ctl({"terminal"}, &screen), 0) << screen;
    EXPECT_NE(screen.find("cursor "), std::string::npos) << screen;
    EXPECT_FALSE(shows_prompt(screen)) << screen;
    EXPECT_EQ(screen.find("e2e"), std::string::npos) << screen;
}

// A full-screen program in the live terminal: vim opens a file on the server, text is inserted
// and written with :wq, and the shell's screen comes back once vim leaves the alternate screen.
TEST_F(EndToEnd, VimEditsAFileAndThePromptScreenComesBack) {
    ASSERT_NO_FATAL_FAILURE(start_sshd());
    auto window = start_window();
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(open_trusted_shell(*window, "E2E vim"));

    const std::string file = m_temp.file("edited.txt");
    const auto json_screen = [&]() -> nlohmann::json {
        std::string output;
        if (window->ctl({"terminal", "--json"}, &output) != 0) {
            return {};
        }
        return nlohmann::json::parse(output, nullptr, false);
    };
    const auto alternate = [&](bool expected) {
        return test_support::wait_until(
            [&] {
                const auto screen = json_screen();
                return screen.is_object() && screen.value("alternate", !expected) == expected;
            },
            kSessionLimit);
    };
    Desktop& d = *m_desktop;
    // No vimrc, so the journey does not depend on the server's settings.
    ASSERT_TRUE(d.type("vim -u NONE -i NONE -N " + file));
    ASSERT_TRUE(d.key("Return"));
    ASSERT_TRUE(alternate(true)) << terminal_text(*window);
    ASSERT_TRUE(wait_for_terminal(*window, [&](const std::string& screen) {
        return screen.find("edited.txt") != std::string::npos; // vim's status line names the new file
    })) << terminal_text(*window);
    ASSERT_TRUE(d.type("ihello from the window"));
    ASSERT_TRUE(d.key("Escape"));
    ASSERT_TRUE(wait_for_terminal(*window, [](const std::string& screen) {
        return screen.find("hello from the window") != std::string::npos;
    })) << terminal_text(*window);
    ASSERT_TRUE(d.type(":wq"));
    ASSERT_TRUE(d.key("Return"));

    // vim left the alternate screen: the prompt screen is back as it was, with the command that
    // started vim above the new prompt and none of vim's screen left behind.
    ASSERT_TRUE(alternate(false)) << terminal_text(*window);
    ASSERT_TRUE(wait_for_terminal(*window, [](const std::string& screen) { return shows_prompt(screen); }))
        << terminal_text(*window);
    const std::string screen = terminal_text(*window);
    EXPECT_NE(screen.find("vim -u NONE"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("hello from the window"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\n~"), std::string::npos) << screen;
    // The server wrote the file.
    const auto content = test_support::wait_until(
        [&] { return test_support::read_file(file).value_or("") == "hello from the window\n"; },
        kSessionLimit);
    EXPECT_TRUE(content) << test_support::read_file(file).value_or("(no file)");
    ASSERT_TRUE(d.key("ctrl+shift+w"));
}

TEST_F(EndToEnd, SecondWindowOnTheSameDocumentSeesASavedConnection) {
    auto first = start_window();
    ASSERT_NE(first, nullptr);
    auto second = start_window();
    ASSERT_NE(second, nullptr);
    const std::string name = "E2E shared";
    save_connection_with_document(*first, name, "Ssh", 22, "PublicKey");
    const auto mine = wait_for_tree(*first, [&](const Nodes& n) { return has_row_named(n, name); });
    ASSERT_TRUE(has_row_named(mine, name)) << describe(mine);
    const auto theirs = wait_for_tree(
        *second, [&](const Nodes& n) { return has_row_named(n, name); }, kDocumentPollLimit);
    EXPECT_TRUE(has_row_named(theirs, name)) << describe(theirs);
}

TEST_F(EndToEnd, SavedConnectionSurvivesAKilledWindow) {
    ASSERT_NO_FATAL_FAILURE(start_sshd());
    const std::string name = "E2E kept";
    {
        auto window = start_window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(m_desktop->focus(*window));
        ASSERT_TRUE(m_desktop->click(*window, "remote.connection.new"));
        const auto form = wait_for_tree(
            *window, [](const Nodes& n) { return find_id(n, "remote.field:name").has_value(); });
        ASSERT_TRUE(m_desktop->click(*window, "remote.field:name")) << describe(form);
        ASSERT_TRUE(m_desktop->type(name));
        ASSERT_TRUE(m_desktop->click(*window, "remote.field:host"));
        ASSERT_TRUE(m_desktop->type("127.0.0.1"));
        const auto filled = wait_for_tree(*window, [](const Nodes& n) {
            const auto host = find_id(n, "remote.field:host");
            return host && host->value == "127.0.0.1";
        });
        ASSERT_EQ(find_id(filled, "remote.field:name").value_or(Node{}).value, name) << describe(filled);
        std::string output;
        ASSERT_EQ(window->ctl({"act", "remote.form.save", "activate"}, &output), 0) << output;
        // Killed the moment the save was answered: nothing after it gets to run.
        window->kill_hard();
    }
    auto again = start_window();
    ASSERT_NE(again, nullptr);
    const auto list = wait_for_tree(*again, [&](const Nodes& n) { return has_row_named(n, name); });
    EXPECT_TRUE(has_row_named(list, name)) << describe(list);
}

TEST_F(EndToEnd, VncPictureScreenshotPointerScaleAndFullscreen) {
    std::string why;
    auto xvnc = test_support::XvncServer::start({.width = 640, .height = 480, .password = ""}, &why);
    ASSERT_NE(xvnc, nullptr) << why;
    ASSERT_TRUE(xvnc->set_root_colour("#2050a0"));
    constexpr std::uint32_t kRootColour = 0x2050a0;
    auto window = start_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(m_desktop->focus(*window));
    const std::string name = "E2E desktop";
    const std::string id = save_connection_with_document(*window, name, "Vnc", xvnc->port(), "Password");
    std::string output;
    ASSERT_EQ(window->ctl({"do", std::string(kConnectionPrefix) + id, "connect", "--wait", "30"}, &output), 0)
        << output;
    auto session = wait_for_tree(
        *window, [](const Nodes& n) { return status_of(n) == "Connected"; }, kSessionLimit);
    ASSERT_EQ(status_of(session), "Connected") << describe(session);

    // The remote picture arrives after the session opens: shot until the root colour shows.
    const std::string shot = m_temp.file("vnc.png");
    std::optional<std::array<int, 4>> picture;
    test_support::wait_until(
        [&] {
            picture = window->ctl({"screenshot", shot}) == 0 ? test_support::colour_box_in(shot, kRootColour)
                                                             : std::nullopt;
            return picture.has_value();
        },
        kSessionLimit);
    ASSERT_TRUE(picture) << "the root colour never showed in the window";
    const auto& box = *picture;

    // A click a quarter into the picture lands a quarter into the server's screen.
    const auto before = Desktop(xvnc->display()).pointer();
    ASSERT_TRUE(m_desktop->click_at(box[0] + (box[2] - box[0]) / 4, box[1] + (box[3] - box[1]) / 4));
    std::optional<std::array<int, 2>> after;
    ASSERT_TRUE(test_support::wait_until([&] {
        after = Desktop(xvnc->display()).pointer();
        return after && after != before;
    })) << "the server's pointer stayed put";
    EXPECT_LT((*after)[0], 640 / 2);
    EXPECT_LT((*after)[1], 480 / 2);

    // What each mode does is read off the painted window: where the remote picture lands and
    // at what size, against the window's own size.
    struct Painted {
        std::array<int, 4> box;
        int width = 0;
        int height = 0;
        [[nodiscard]] int box_width() const { return box[2] - box[0]; }
        [[nodiscard]] int box_height() const { return box[3] - box[1]; }
        [[nodiscard]] double centre_x() const { return (box[0] + box[2]) / 2.0; }
        [[nodiscard]] double centre_y() const { return (box[1] + box[3]) / 2.0; }
    };
    const auto painted = [&]() -> std::optional<Painted> {
        if (window->ctl({"screenshot", shot}) != 0) {
            return std::nullopt;
        }
        const auto pixels = test_support::PngPixels::read(shot);
        const auto found = pixels ? pixels->box_of(kRootColour) : std::nullopt;
        return found ? std::optional<Painted>(Painted{*found, pixels->width(), pixels->height()})
                     : std::nullopt;
    };
    std::optional<Painted> seen;
    const auto wait_painted = [&](const std::function<bool(const Painted&)>& ready) {
        return test_support::wait_until(
            [&] {
                seen = painted();
                return seen && ready(*seen);
            },
            kSessionLimit);
    };
    constexpr int kRemoteWidth = 640;
    constexpr int kRemoteHeight = 480;
    const auto describe_painted = [&] {
        return seen ? std::to_string(seen->box[0]) + "," + std::to_string(seen->box[1]) + " " +
                          std::to_string(seen->box_width()) + "x" + std::to_string(seen->box_height()) +
                          " in " + std::to_string(seen->width) + "x" + std::to_string(seen->height)
                    : std::string("no picture");
    };

    // Fit: scaled up to fill the view, in the remote screen's proportions.
    const auto scale_before = find_id(read_tree(*window), "remote.session.scale");
    ASSERT_TRUE(scale_before && scale_before->toggled && *scale_before->toggled)
        << describe(read_tree(*window));
    ASSERT_TRUE(wait_painted([&](const Painted& p) {
        return p.box_width() > kRemoteWidth &&
               std::abs(p.box_width() * kRemoteHeight - p.box_height() * kRemoteWidth) <= 2 * kRemoteWidth;
    })) << describe_painted();

    // 1:1: every remote pixel is one window pixel.
    ASSERT_TRUE(m_desktop->click(*window, "remote.session.scale"));
    ASSERT_TRUE(wait_painted([&](const Painted& p) {
        return p.box_width() == kRemoteWidth && p.box_height() == kRemoteHeight;
    })) << describe_painted();
    const Painted windowed = *seen;
    EXPECT_GT(windowed.centre_x(), windowed.width / 2.0 + 1) << "the rail pushes the view right";
    EXPECT_EQ(find_id(read_tree(*window), "remote.session.scale").value_or(Node{}).toggled, false);

    // Fullscreen: the view fills the whole window, so the picture sits at its centre.
    ASSERT_TRUE(m_desktop->click(*window, "remote.session.fullscreen"));
    ASSERT_TRUE(wait_painted([&](const Painted& p) {
        return p.box_width() == kRemoteWidth && p.box_height() == kRemoteHeight &&
               std::abs(p.centre_x() - p.width / 2.0) <= 1 && std::abs(p.centre_y() - p.height / 2.0) <= 1;
    })) << describe_painted();
    EXPECT_TRUE(find_label(read_tree(*window), "Exit fullscreen")) << describe(read_tree(*window));

    // Escape leaves it: the picture goes back where the windowed view put it.
    ASSERT_TRUE(m_desktop->key("Escape"));
    ASSERT_TRUE(wait_painted([&](const Painted& p) { return p.box == windowed.box; })) << describe_painted();
    EXPECT_TRUE(find_label(read_tree(*window), "Enter fullscreen")) << describe(read_tree(*window));
}

} // namespace
