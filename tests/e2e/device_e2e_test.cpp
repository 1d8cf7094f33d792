// The device journey through the real window: the window runs on one Xvfb, remote-device-host
// shares another on loopback, and a person's click and key in the window's picture reach the
// shared display.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "device-host/XDisplayProbe.h"
#include "e2e/Desktop.h"
#include "fixtures/PngPixels.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TestSupport.h"
#include "fixtures/WindowProcess.h"
#include "fixtures/Xvfb.h"

namespace {

using e2e::Desktop;
using test_support::WindowProcess;

constexpr auto kSessionLimit = std::chrono::seconds(60);
constexpr int kHostWidth = 640;
constexpr int kHostHeight = 480;
constexpr std::uint32_t kHostColour = 0x3070b0;
/// What the picture's encoding may move a flat colour by.
constexpr int kColourTolerance = 8;

/// One variable of a running process's environment, read from /proc.
std::string environment_of(pid_t pid, const std::string& name) {
    const std::string all = test_support::read_file("/proc/" + std::to_string(pid) + "/environ").value_or("");
    const std::string prefix = name + "=";
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        if (all.compare(start, prefix.size(), prefix) == 0) {
            return all.substr(start + prefix.size(), end - start - prefix.size());
        }
        start = end + 1;
    }
    return {};
}

TEST(DeviceEndToEnd, WindowShowsTheSharedScreenAndItsClickAndKeyReachIt) {
    for (const char* program : {"Xvfb", "xdotool"}) {
        ASSERT_TRUE(test_support::find_program(program))
            << program << " is not installed; install the packages in scripts/packages.txt";
    }
    test_support::TempDir temp;
    // The window, the host and the tools all inherit a home folder of the test's own.
    test_support::ScopedEnv home("HOME", temp.path().c_str());
    std::string why;
    auto window_display = test_support::Xvfb::start({}, &why);
    ASSERT_NE(window_display, nullptr) << why;
    auto host_display = test_support::Xvfb::start({kHostWidth, kHostHeight}, &why);
    ASSERT_NE(host_display, nullptr) << why;

    const auto options =
        WindowProcess::Options::in_folder(temp, window_display->display(), REMOTE_BINARY, REMOTE_CTL_BINARY);
    auto window = WindowProcess::start(options, &why);
    ASSERT_NE(window, nullptr) << why;

    // The window's machine id, made where the window keeps it, is the one peer the host admits.
    const std::string window_state = environment_of(window->pid(), "XDG_STATE_HOME");
    const std::string window_config = environment_of(window->pid(), "XDG_CONFIG_HOME");
    ASSERT_FALSE(window_state.empty());
    ASSERT_FALSE(window_config.empty());
    std::string window_id;
    ASSERT_EQ(test_support::run_command(
                  {"env", "XDG_STATE_HOME=" + window_state, REMOTE_INSPECT_BINARY, "endpoint"}, &window_id),
              0);
    while (!window_id.empty() && window_id.back() == '\n') {
        window_id.pop_back();
    }

    const std::string host_log = temp.file("host.log");
    test_support::ChildProcess host({REMOTE_DEVICE_HOST_BINARY, "--display", host_display->display(),
                                     "--listen", "127.0.0.1:0", "--allow", window_id},
                                    host_log, {{"XDG_STATE_HOME", temp.file("host-state")}});
    const std::regex listening("endpoint ([0-9a-f]{64}) listening (127\\.0\\.0\\.1:[0-9]+)\n");
    std::smatch match;
    std::string log;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            log = test_support::read_file(host_log).value_or("");
            return std::regex_search(log, match, listening);
        },
        kSessionLimit))
        << log;
    const std::string host_id = match[1].str();
    const std::string host_address = match[2].str();

    // A client on the shared display that holds its keyboard focus and echoes what it gets.
    const std::string echo_log = temp.file("echo.log");
    test_support::ChildProcess echo({DEVICE_KEY_ECHO_BINARY, host_display->display()}, echo_log);
    ASSERT_TRUE(test_support::wait_until(
        [&] { return test_support::read_file(echo_log).value_or("").find("ready\n") != std::string::npos; },
        kSessionLimit));
    // Painted while the host and the client hold their connections: Xvfb resets the screen
    // when its last client leaves.
    ASSERT_TRUE(device_host_test::fill_root(host_display->display(), kHostColour));

    // Where the device is: the window's address settings file.
    ASSERT_EQ(::mkdir((window_config + "/pemu").c_str(), 0700), 0);
    std::ofstream(window_config + "/pemu/device-addresses") << host_id << " " << host_address << "\n";

    const std::string id = test_support::read_file("/proc/sys/kernel/random/uuid").value_or("").substr(0, 36);
    const std::string payload = R"({"UpsertConnection":{"id":")" + id + R"(","name":"E2E device","host":")" +
                                host_id +
                                R"(","port":0,"user":"","kind":"Pemu","auth":"DeviceIdentity","group":""}})";
    std::string output;
    ASSERT_EQ(window->ctl({"document", payload}, &output), 0) << output;
    Desktop desktop(window_display->display());
    ASSERT_TRUE(desktop.focus(*window));
    ASSERT_EQ(window->ctl({"do", "remote.connection:" + id, "connect", "--wait", "30"}, &output), 0)
        << output;

    // The picture arrives after the session opens: shot until the shared colour shows.
    const std::string shot = temp.file("device.png");
    std::optional<std::array<int, 4>> picture;
    test_support::wait_until(
        [&] {
            picture = window->ctl({"screenshot", shot}) == 0
                          ? test_support::colour_box_in(shot, kHostColour, kColourTolerance)
                          : std::nullopt;
            // The whole picture, not the first rows of it, so its rectangle is the one drawn.
            return picture && (*picture)[2] - (*picture)[0] > 100 && (*picture)[3] - (*picture)[1] > 100;
        },
        kSessionLimit);
    ASSERT_TRUE(picture) << "the shared display's colour never showed in the window\n"
                         << window->log() << test_support::read_file(host_log).value_or("");
    const auto& box = *picture;

    // A click a third across and two thirds down the picture lands at that point of the
    // shared display.
    const int click_x = box[0] + (box[2] - box[0]) / 3;
    const int click_y = box[1] + 2 * (box[3] - box[1]) / 3;
    const double expected_x = static_cast<double>(click_x - box[0]) / (box[2] - box[0]) * kHostWidth;
    const double expected_y = static_cast<double>(click_y - box[1]) / (box[3] - box[1]) * kHostHeight;
    const Desktop shared(host_display->display());
    ASSERT_TRUE(desktop.click_at(click_x, click_y));
    std::optional<std::array<int, 2>> pointer;
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            pointer = shared.pointer();
            return pointer && std::abs((*pointer)[0] - expected_x) <= 1.0 &&
                   std::abs((*pointer)[1] - expected_y) <= 1.0;
        },
        kSessionLimit))
        << "expected near " << expected_x << "," << expected_y << "; the shared pointer is at "
        << (pointer ? std::to_string((*pointer)[0]) + "," + std::to_string((*pointer)[1]) : std::string("?"));

    // A key typed in the window reaches the client that holds the shared display's focus.
    ASSERT_TRUE(desktop.key("k"));
    EXPECT_TRUE(test_support::wait_until(
        [&] { return test_support::read_file(echo_log).value_or("").find("ready\nk") != std::string::npos; },
        kSessionLimit))
        << test_support::read_file(echo_log).value_or("");
}

} // namespace
