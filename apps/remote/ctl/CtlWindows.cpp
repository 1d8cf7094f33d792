#include "ctl/CtlWindows.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unistd.h>

#include "ctl/CtlConnection.h"
#include "platform/ui/control/ControlPaths.h"

namespace remote::ctl {

namespace {

/// A hello that takes longer belongs to a window that is stuck; listing moves on.
constexpr std::chrono::milliseconds kHelloLimit{2000};

/// The control folder, once it is known to be a private folder of this user as the windows
/// make it (anyone else who could write there could put their own socket where we look). None
/// when there is no folder yet: no window has ever offered a socket.
support::Result<std::optional<std::string>> trusted_directory() {
    auto dir = pemu_ui::control::control_directory_from_environment(kAppId);
    if (!dir) {
        return tl::unexpected(dir.error());
    }
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(*dir, error))) {
        return std::optional<std::string>();
    }
    if (auto checked = pemu_ui::control::check_control_directory(*dir, ::geteuid()); !checked) {
        return support::fail(checked.error() + "; no window there is trusted");
    }
    return std::optional<std::string>(std::move(*dir));
}

} // namespace

support::Result<WindowScan> scan_windows() {
    auto dir = trusted_directory();
    if (!dir) {
        return tl::unexpected(dir.error());
    }
    WindowScan scan;
    if (!*dir) {
        return scan;
    }
    std::error_code error;
    std::filesystem::directory_iterator entries(**dir, error);
    if (error) {
        // No folder yet simply means that no window has ever offered a socket.
        return scan;
    }
    for (const auto& entry : entries) {
        const auto pid = pemu_ui::control::socket_file_pid(entry.path().filename().string());
        if (!pid) {
            continue;
        }
        auto connection = CtlConnection::connect(entry.path().string());
        if (!connection) {
            continue;
        }
        auto hello = connection->request({{"op", "hello"}}, kHelloLimit);
        if (!hello || (*hello)["ok"] != true || !(*hello)["title"].is_string()) {
            scan.busy.push_back(RunningWindow{*pid, {}, entry.path().string()});
            continue;
        }
        scan.answering.push_back(
            RunningWindow{*pid, (*hello)["title"].get<std::string>(), entry.path().string()});
    }
    const auto by_pid = [](const auto& a, const auto& b) { return a.pid < b.pid; };
    std::sort(scan.answering.begin(), scan.answering.end(), by_pid);
    std::sort(scan.busy.begin(), scan.busy.end(), by_pid);
    return scan;
}

support::Result<std::vector<RunningWindow>> running_windows() {
    auto scan = scan_windows();
    if (!scan) {
        return tl::unexpected(scan.error());
    }
    return std::move(scan->answering);
}

support::Result<std::string> window_socket(pid_t pid) {
    auto dir = trusted_directory();
    if (!dir) {
        return tl::unexpected(dir.error());
    }
    if (!*dir) {
        // No folder: the connect says so, as for any window that is not running.
        auto plain = pemu_ui::control::control_directory_from_environment(kAppId);
        return pemu_ui::control::control_socket_path(plain ? *plain : std::string(), pid);
    }
    return pemu_ui::control::control_socket_path(**dir, pid);
}

} // namespace remote::ctl
