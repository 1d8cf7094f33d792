#pragma once

// Writing a screenshot into a descriptor a client passed with its request. The window never
// opens a path a client names (it would follow links, and opening a FIFO waits for a reader);
// the client opens the file and the window only writes into it, a little each turn, so a pipe
// nobody reads holds up that one client and not the window.

#include <cstddef>
#include <string>

#include "support/Result.h"
#include "support/UniqueFd.h"

namespace pemu_ui::control {

using support::UniqueFd;

/// Threads: the UI thread only.
class ScreenshotWriter {
  public:
    /// Takes `fd` for writing `bytes`. Fails with a sentence when the descriptor is not a
    /// regular file or a pipe open for writing. The descriptor is switched to non-blocking
    /// writes (regular files ignore the flag).
    [[nodiscard]] static support::Result<ScreenshotWriter> take(UniqueFd fd, std::string bytes);

    /// Writes what the descriptor takes now. True when everything is written (the descriptor is
    /// then closed, so a reader of a pipe sees its end); false while more waits; a sentence when
    /// writing failed.
    [[nodiscard]] support::Result<bool> progress();

    /// The descriptor to watch for room while bytes wait; -1 once done.
    [[nodiscard]] int fd() const { return m_fd.get(); }

  private:
    ScreenshotWriter(UniqueFd fd, std::string bytes) : m_fd(std::move(fd)), m_bytes(std::move(bytes)) {}

    UniqueFd m_fd;
    std::string m_bytes;
    std::size_t m_written = 0;
};

} // namespace pemu_ui::control
