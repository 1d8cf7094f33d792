#pragma once

// The listening end of a window's control socket.

#include <string>
#include <sys/types.h>

#include "support/Result.h"
#include "support/UniqueFd.h"

namespace pemu_ui::control {

using support::UniqueFd;

/// A non-blocking Unix stream socket listening at a path, with mode 0600. The socket file is
/// removed again when the listener goes, unless something else has taken its place meanwhile.
/// Threads: created and destroyed on one thread; `fd` may be polled from another.
class ControlListener {
  public:
    /// Listens at `path`. A socket already at `path` that refuses a connection is taken for a
    /// stale one left by an earlier process of the same id (the path names our pid) and
    /// replaced; one that takes a connection, or anything else there, is refused. Fails with a
    /// sentence naming the path.
    [[nodiscard]] static support::Result<ControlListener> open(const std::string& path);

    ControlListener(ControlListener&& other) noexcept;
    ControlListener& operator=(ControlListener&& other) noexcept;
    ControlListener(const ControlListener&) = delete;
    ControlListener& operator=(const ControlListener&) = delete;
    ~ControlListener();

    [[nodiscard]] int fd() const { return m_fd.get(); }
    [[nodiscard]] const std::string& path() const { return m_path; }

  private:
    ControlListener(UniqueFd fd, std::string path, dev_t device, ino_t inode);
    void remove_file();

    UniqueFd m_fd;
    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace pemu_ui::control
