/*
 * Replaces a file's contents durably. The bytes go to a randomly named sibling file, which is
 * synced, closed and renamed over the target; then the containing folder is synced so the rename
 * itself is recorded. ok and error carry the first failure forward, so later steps are skipped and
 * that step's message is returned. Any failure up to and including the rename unlinks the
 * temporary file.
 */
#include "support/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Random.h"

namespace support {

namespace {

std::string system_error(const char* step, const std::string& path) {
    return std::string(step) + " " + path + ": " + std::strerror(errno);
}

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // "/a/b" gives "/a", "/x" gives "/", and a bare "x" gives the current folder ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string temporary_name(const std::string& path) {
    std::uint8_t random[6];
    // Six random bytes make twelve hex digits, so "f" becomes "f.tmp-" plus twelve digits in the
    // same folder.
    fill_random(random, sizeof random);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = path + ".tmp-";
    for (auto b : random) {
        name.push_back(kDigits[b >> 4]);
        name.push_back(kDigits[b & 0x0F]);
    }
    return name;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take fewer bytes than asked; the rest is retried from where it stopped.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

Result<void> atomic_replace(const std::string& path, std::string_view bytes, mode_t mode) {
    const std::string temp = temporary_name(path);
    // O_EXCL refuses an existing file at the temporary name and O_NOFOLLOW refuses a symbolic link
    // there, so the bytes never land in another file.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        return fail(system_error("create", temp));
    }
    // The umask may have narrowed the mode; the caller asked for exactly this one.
    bool ok = ::fchmod(fd, mode) == 0;
    std::string error = ok ? "" : system_error("chmod", temp);
    if (ok && !write_all(fd, bytes)) {
        ok = false;
        error = system_error("write", temp);
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = system_error("fsync", temp);
    }
    // close runs even after an earlier failure so the descriptor is released, but its error
    // replaces the message only when nothing failed before.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = system_error("close", temp);
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = system_error("rename", path);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(error);
    }
    const std::string folder = folder_of(path);
    // Syncing the folder records the new directory entry that rename made.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return fail(system_error("open folder", folder));
    }
    bool synced = ::fsync(dir) == 0;
    std::string sync_error = synced ? "" : system_error("fsync folder", folder);
    ::close(dir);
    if (!synced) {
        return fail(sync_error);
    }
    return {};
}

} // namespace support
