#include "ctl/CtlWindows.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ctl/CtlConnection.h"
#include "platform/ui/control/ControlPaths.h"

namespace remote::ctl {

namespace {

/// A hello that takes longer belongs to a window that is stuck; listing moves on.
constexpr std::chrono::milliseconds kHelloLimit{2000};

} // namespace

support::Result<WindowScan> scan_windows() {
    auto dir = pemu_ui::control::control_directory_from_environment(kAppId);
    if (!dir) {
        return tl::unexpected(dir.error());
    }
    WindowScan scan;
    std::error_code error;
    std::filesystem::directory_iterator entries(*dir, error);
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
        scan.answering.push_back(RunningWindow{*pid, (*hello)["title"].get<std::string>(), entry.path().string()});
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
    auto dir = pemu_ui::control::control_directory_from_environment(kAppId);
    if (!dir) {
        return tl::unexpected(dir.error());
    }
    return pemu_ui::control::control_socket_path(*dir, pid);
}

} // namespace remote::ctl
