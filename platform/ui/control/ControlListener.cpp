/*
 * Creates a window's listening Unix socket at a path and removes its file when done. open refuses
 * an entry that is not a socket, or is a socket that accepts a connection. It unlinks a socket
 * that refuses connections, then binds, sets mode 0600, records the file's device and inode, and
 * listens. The recorded identity lets remove_file unlink the path only while it still names the
 * same file. remove_file runs from the destructor and from move assignment. Moving out clears the
 * source's path, so only one object removes the file.
 */
#include "platform/ui/control/ControlListener.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fmt/format.h>

namespace pemu_ui::control {

namespace {

// Connections queued before accept; probing connects against a full queue see EAGAIN.
constexpr int kListenBacklog = 16;
constexpr mode_t kSocketMode = 0600;

/// Whether a process listens at `path`: a connect that is refused says nobody does.
support::Result<bool> someone_listens(const sockaddr_un& address, const std::string& path) {
    // Non-blocking, so probing a listener whose queue is full returns at once instead of waiting.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe) {
        return support::fail(fmt::format("cannot create a socket: {}", std::strerror(errno)));
    }
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
        errno == EAGAIN) {
        return true; // accepted, or a listener with a full backlog
    }
    // ECONNREFUSED means the file exists but nothing accepts on it; any other error leaves the
    // question open and fails.
    if (errno == ECONNREFUSED) {
        return false;
    }
    return support::fail(fmt::format("cannot tell whether {} is in use: {}", path, std::strerror(errno)));
}

support::Result<void> remove_stale_socket(const sockaddr_un& address, const std::string& path) {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link at the path is refused below as not a
    // socket.
    if (::lstat(path.c_str(), &info) != 0) {
        // Nothing at the path: there is nothing to remove and bind may go ahead.
        if (errno == ENOENT) {
            return {};
        }
        return support::fail(fmt::format("cannot inspect {}: {}", path, std::strerror(errno)));
    }
    if (!S_ISSOCK(info.st_mode)) {
        return support::fail(fmt::format("{} exists and is not a socket", path));
    }
    // Only a socket nobody listens on is stale: a window of the same pid in another pid
    // namespace may be serving this one.
    auto listened = someone_listens(address, path);
    if (!listened) {
        return tl::unexpected(listened.error());
    }
    if (*listened) {
        return support::fail(fmt::format("{} is in use by another window", path));
    }
    if (::unlink(path.c_str()) != 0) {
        return support::fail(fmt::format("cannot remove the stale {}: {}", path, std::strerror(errno)));
    }
    return {};
}

} // namespace

support::Result<ControlListener> ControlListener::open(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs a terminating zero, supplied by the zeroed address, so the path must be at
    // least one byte shorter than the field.
    if (path.size() >= sizeof(address.sun_path)) {
        return support::fail(fmt::format("the socket path {} is longer than a socket address holds", path));
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    if (auto removed = remove_stale_socket(address, path); !removed) {
        return tl::unexpected(removed.error());
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        return support::fail(fmt::format("cannot create a socket: {}", std::strerror(errno)));
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return support::fail(fmt::format("cannot bind {}: {}", path, std::strerror(errno)));
    }
    struct stat info {};
    // The folder is private already; the file's own mode says the same to anyone who copies it.
    if (::chmod(path.c_str(), kSocketMode) != 0 || ::lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return support::fail(fmt::format("cannot restrict {}: {}", path, std::strerror(error)));
    }
    if (::listen(fd.get(), kListenBacklog) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        // Here too the bound file is removed, since no listener object will exist to remove it.
        return support::fail(fmt::format("cannot listen on {}: {}", path, std::strerror(error)));
    }
    return ControlListener(std::move(fd), path, info.st_dev, info.st_ino);
}

ControlListener::ControlListener(UniqueFd fd, std::string path, dev_t device, ino_t inode)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_device(device), m_inode(inode) {}

ControlListener::ControlListener(ControlListener&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_path(std::move(other.m_path)), m_device(other.m_device),
      m_inode(other.m_inode) {
    // An empty path makes the moved-from listener's remove_file return at once, so the file is
    // removed only once.
    other.m_path.clear();
}

ControlListener& ControlListener::operator=(ControlListener&& other) noexcept {
    if (this != &other) {
        // The file this listener already holds is removed before it takes over the other's.
        remove_file();
        m_fd = std::move(other.m_fd);
        m_path = std::move(other.m_path);
        m_device = other.m_device;
        m_inode = other.m_inode;
        other.m_path.clear();
    }
    return *this;
}

ControlListener::~ControlListener() {
    remove_file();
}

void ControlListener::remove_file() {
    if (m_path.empty()) {
        return;
    }
    // Only our own socket file goes: a later window of a reused pid may have replaced it.
    struct stat info {};
    // A failed lstat or a different device or inode means the file is gone or replaced, and it is
    // then left in place.
    if (::lstat(m_path.c_str(), &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode) {
        ::unlink(m_path.c_str());
    }
    // Clearing the path makes a second call, such as move assignment followed by the destructor,
    // do nothing.
    m_path.clear();
    m_fd.reset();
}

} // namespace pemu_ui::control
