/*
 * Checks a descriptor a client passed before taking it, then writes the held bytes into it over
 * calls to progress, remembering in m_written how much has gone out.
 */
#include "platform/ui/control/ScreenshotWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace pemu_ui::control {

support::Result<ScreenshotWriter> ScreenshotWriter::take(UniqueFd fd, std::string bytes) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return support::fail(fmt::format("cannot inspect the passed file: {}", std::strerror(errno)));
    }
    // Only regular files and FIFOs pass; sockets, terminals and devices are refused.
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        return support::fail("the passed descriptor is neither a file nor a pipe");
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // O_ACCMODE isolates the access mode, so O_RDONLY is refused while O_WRONLY and O_RDWR pass.
    if (flags < 0 || ((flags & O_ACCMODE) != O_WRONLY && (flags & O_ACCMODE) != O_RDWR)) {
        return support::fail("the passed file is not open for writing");
    }
    // The flag is set only when missing; failing to set it refuses the descriptor.
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return support::fail(
            fmt::format("cannot write the passed file without waiting: {}", std::strerror(errno)));
    }
    return ScreenshotWriter(std::move(fd), std::move(bytes));
}

support::Result<bool> ScreenshotWriter::progress() {
    while (m_written < m_bytes.size()) {
        const ssize_t n = ::write(m_fd.get(), m_bytes.data() + m_written, m_bytes.size() - m_written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Progress stays in m_written and the descriptor stays open: if a pipe takes 4096 of
            // 10000 bytes, the next call starts at offset 4096.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return false;
            }
            const int error = errno;
            // On any other error the descriptor is closed at once.
            m_fd.reset();
            return support::fail(fmt::format("cannot write the picture: {}", std::strerror(error)));
        }
        m_written += static_cast<std::size_t>(n);
    }
    m_fd.reset();
    return true;
}

} // namespace pemu_ui::control
