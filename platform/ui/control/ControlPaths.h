#pragma once

// Where a window's control socket lives: one private folder per application under the user's
// runtime directory, one socket per window process in it.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/Result.h"

namespace pemu_ui::control {

/// The folder of an application's control sockets: `<runtime_dir>/<app_id>`. Fails with a
/// sentence when `runtime_dir` is missing, empty or not absolute, or when `app_id` is not a
/// plain file name. Any thread.
[[nodiscard]] support::Result<std::string> control_directory(const std::optional<std::string>& runtime_dir,
                                                             std::string_view app_id);

/// The same folder, read from `$XDG_RUNTIME_DIR`.
[[nodiscard]] support::Result<std::string> control_directory_from_environment(std::string_view app_id);

/// Creates `dir` with mode 0700 (whatever the umask) when it is missing. An existing entry is
/// used only when `check_control_directory` accepts it, because anyone who can write into the
/// folder could put their own socket where clients look for ours.
[[nodiscard]] support::Result<void> prepare_control_directory(const std::string& dir, uid_t uid);

/// Whether `dir` is a real directory (not a link) owned by `uid` with mode exactly 0700; the
/// error is a sentence naming the fault. Windows check it before listening there, clients
/// before trusting a socket found there.
[[nodiscard]] support::Result<void> check_control_directory(const std::string& dir, uid_t uid);

/// `<dir>/ctl-<pid>.sock`.
[[nodiscard]] std::string control_socket_path(const std::string& dir, pid_t pid);

/// The process id in a socket file name "ctl-<pid>.sock"; none for any other name.
[[nodiscard]] std::optional<pid_t> socket_file_pid(std::string_view name);

} // namespace pemu_ui::control
