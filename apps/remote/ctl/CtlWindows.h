#pragma once

// Finding the running windows: the sockets in the application's control folder that answer.

#include <string>
#include <sys/types.h>
#include <vector>

#include "support/Result.h"

namespace remote::ctl {

/// The application's id; its windows keep their sockets in a folder of this name.
inline constexpr const char* kAppId = "so.pemu.remote";

struct RunningWindow {
    pid_t pid = 0;
    std::string title;
    std::string socket_path;
};

/// The windows behind the sockets in the control folder, each list in ascending pid order.
struct WindowScan {
    /// Windows that answered hello.
    std::vector<RunningWindow> answering;
    /// Windows that took a connection but did not answer hello in time: stuck, or busy (a window
    /// that has just started answers after its first paint). Their title is empty.
    std::vector<RunningWindow> busy;
};

/// Looks at every socket in the control folder. Sockets nobody listens on (left behind by a
/// window that crashed) are skipped. Fails when there is no control folder to look in.
[[nodiscard]] support::Result<WindowScan> scan_windows();

/// The windows that answer hello, in ascending pid order.
[[nodiscard]] support::Result<std::vector<RunningWindow>> running_windows();

/// The socket path of the window of `pid`.
[[nodiscard]] support::Result<std::string> window_socket(pid_t pid);

} // namespace remote::ctl
