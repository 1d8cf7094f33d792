/*
 * Builds and vets the paths of control sockets. control_directory joins an absolute runtime
 * directory with a single-component application id. prepare_control_directory creates that folder
 * with mode 0700 and then always runs check_control_directory, which accepts only a real directory
 * owned by the given user with exactly that mode. Socket names have the form ctl-<pid>.sock;
 * control_socket_path builds one, and socket_file_pid reads the pid back, refusing any spelling
 * that control_socket_path would not produce.
 */
#include "platform/ui/control/ControlPaths.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "support/Env.h"
#include "support/UniqueFd.h"

namespace pemu_ui::control {

using support::UniqueFd;

namespace {

constexpr std::string_view kSocketPrefix = "ctl-";
constexpr std::string_view kSocketSuffix = ".sock";
constexpr mode_t kPrivateFolderMode = 0700;

} // namespace

support::Result<std::string> control_directory(const std::optional<std::string>& runtime_dir,
                                               std::string_view app_id) {
    if (!runtime_dir || runtime_dir->empty()) {
        return support::fail("XDG_RUNTIME_DIR is not set");
    }
    if (runtime_dir->front() != '/') {
        return support::fail(fmt::format("XDG_RUNTIME_DIR is not an absolute path: {}", *runtime_dir));
    }
    // A name of "." or "..", or one holding a slash or NUL, would leave the runtime directory or
    // cut the path short.
    if (app_id.empty() || app_id == "." || app_id == ".." || app_id.find('/') != std::string_view::npos ||
        app_id.find('\0') != std::string_view::npos) {
        return support::fail("the application id is not a usable folder name");
    }
    std::string dir = *runtime_dir;
    // Trailing slashes are stripped but a lone "/" is kept: "/run/user/1000//" gives
    // "/run/user/1000", and "/" becomes "" so the result is "/app", not "//app".
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return fmt::format("{}/{}", dir == "/" ? "" : dir, app_id);
}

support::Result<std::string> control_directory_from_environment(std::string_view app_id) {
    return control_directory(support::env_bytes("XDG_RUNTIME_DIR"), app_id);
}

support::Result<void> prepare_control_directory(const std::string& dir, uid_t uid) {
    if (::mkdir(dir.c_str(), kPrivateFolderMode) == 0) {
        // The umask may have taken bits away from the mode asked for; the folder's mode is
        // ours to decide, so it is set outright.
        UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder || ::fchmod(folder.get(), kPrivateFolderMode) != 0) {
            return support::fail(fmt::format("cannot restrict {}: {}", dir, std::strerror(errno)));
        }
    } else if (errno != EEXIST) {
        return support::fail(fmt::format("cannot create {}: {}", dir, std::strerror(errno)));
    }
    return check_control_directory(dir, uid);
}

support::Result<void> check_control_directory(const std::string& dir, uid_t uid) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        return support::fail(fmt::format("cannot inspect {}: {}", dir, std::strerror(errno)));
    }
    if (!S_ISDIR(info.st_mode)) {
        return support::fail(fmt::format("{} is not a directory", dir));
    }
    if (info.st_uid != uid) {
        return support::fail(fmt::format("{} belongs to another user", dir));
    }
    // The 07777 mask keeps the setuid, setgid and sticky bits, so 1700 is refused as well as 0750.
    if ((info.st_mode & 07777) != kPrivateFolderMode) {
        return support::fail(fmt::format("{} has mode {:04o}, not 0700", dir, info.st_mode & 07777));
    }
    return {};
}

std::string control_socket_path(const std::string& dir, pid_t pid) {
    return fmt::format("{}/{}{}{}", dir, kSocketPrefix, pid, kSocketSuffix);
}

std::optional<pid_t> socket_file_pid(std::string_view name) {
    if (!name.starts_with(kSocketPrefix) || !name.ends_with(kSocketSuffix)) {
        return std::nullopt;
    }
    const std::string_view digits =
        name.substr(kSocketPrefix.size(), name.size() - kSocketPrefix.size() - kSocketSuffix.size());
    // A leading zero is refused so each pid has one spelling: "ctl-042.sock" gives none.
    if (digits.empty() || digits.front() == '0') {
        return std::nullopt;
    }
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // from_chars reports overflow as an error and stops at any non-digit. A leading minus, which
    // it accepts, is caught by pid <= 0, so "ctl--5.sock" gives none.
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

} // namespace pemu_ui::control
