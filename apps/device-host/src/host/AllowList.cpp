/*
 * Reads and writes the allow list file. Loading goes through read_private_file. It opens the
 * list's folder first and checks the folder's owner and mode. It then opens the file relative to
 * that folder's descriptor, checks the file the same way and reads at most 256 KiB. load splits
 * those bytes into lines, parses each line that is not blank or a comment as an endpoint id, and
 * drops duplicates. add_and_save appends new ids, makes up to two levels of folders with mode
 * 0700, and rewrites the whole file through atomic_replace. A missing folder or file reads as an
 * empty list, not an error.
 */
#include "host/AllowList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/AtomicFile.h"
#include "support/Env.h"
#include "support/UniqueFd.h"

namespace remote::host {

namespace {

/// Far more than any list of peers a person keeps; bounds what is read into memory.
constexpr std::size_t kMaxFileBytes = 256 * 1024;
/// Permission bits nobody but the owner may have on the list.
constexpr mode_t kForeignBits = 077;
/// Permission bits that would let others replace the list inside its folder.
constexpr mode_t kForeignWriteBits = 022;

/// Opens the folder holding the list after checking it: whoever may write the folder may
/// swap the list for one of their own. Nothing (and no error) when the folder does not exist.
support::Result<support::UniqueFd> open_private_folder(const std::string& folder) {
    // O_NOFOLLOW: a link planted in place of the folder must not redirect what we trust.
    support::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    // A missing folder gives an empty descriptor with no error, and read_private_file turns that
    // into an empty list.
    if (!fd) {
        if (errno == ENOENT) {
            return support::UniqueFd();
        }
        return support::fail("cannot open the allow list's folder " + folder + ": " + std::strerror(errno));
    }
    struct stat info {};
    // The checks run on the opened descriptor, not the path, so the folder checked is the very one
    // that openat later searches; a failed fstat is refused the same way as a non-folder.
    if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return support::fail("the allow list's folder " + folder + " is not a folder");
    }
    // The owner must be the real user id of this process.
    if (info.st_uid != ::getuid()) {
        return support::fail("the allow list's folder " + folder + " belongs to another user");
    }
    // Only group or other write bits are refused: 0755 passes and 0775 fails, since reading the
    // folder does not let anyone replace entries in it.
    if ((info.st_mode & kForeignWriteBits) != 0) {
        return support::fail("the allow list's folder " + folder + " may be written by others; make it 0700");
    }
    return fd;
}

// Returns the list's bytes, or an empty string when either the folder or the file does not exist.
support::Result<std::string> read_private_file(const std::string& path) {
    const auto slash = path.rfind('/');
    // Splits at the last slash. For example, "/a/b/allowed-peers" gives folder "/a/b" and name
    // "allowed-peers", "list" gives "." and "list", and "/list" gives "/" and "list".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto folder_fd = open_private_folder(folder);
    if (!folder_fd) {
        return support::fail(folder_fd.error());
    }
    // An empty descriptor here means the folder is absent; that is not an error.
    if (!*folder_fd) {
        return std::string();
    }
    // O_NOFOLLOW: a link planted in place of the list must not redirect what we trust.
    support::UniqueFd fd(
        ::openat(folder_fd->get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) {
            return std::string();
        }
        return support::fail("cannot open the allow list " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    // Because the open used O_NONBLOCK, a FIFO put in the list's place does not block the open,
    // and the regular-file check then refuses it.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return support::fail("the allow list " + path + " is not a regular file");
    }
    if (info.st_uid != ::getuid()) {
        return support::fail("the allow list " + path + " belongs to another user");
    }
    // 077 demands that every group and other bit is clear: 0600 and 0400 pass, while 0640 and 0604
    // fail.
    if ((info.st_mode & kForeignBits) != 0) {
        return support::fail("the allow list " + path + " may be read or written by others; make it 0600");
    }
    // The size comes from fstat on the same descriptor, so the buffer below is never larger than
    // 256 KiB.
    if (static_cast<std::size_t>(info.st_size) > kMaxFileBytes) {
        return support::fail("the allow list " + path + " is larger than 256 KiB");
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // The loop retries on EINTR and ends on end of file or any other failed read; resize then
    // keeps only the bytes actually read, so a file that shrank meanwhile yields its shorter
    // contents.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// Mode 0700 applies only to a folder made here; an existing path is accepted as it is.
support::Result<void> make_private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return support::fail("cannot make the folder " + path + ": " + std::strerror(errno));
    }
    return {};
}

} // namespace

// Only absolute values count. An unset, empty or relative XDG_STATE_HOME falls through to HOME;
// for example, HOME=/home/a gives /home/a/.local/state/pemu/allowed-peers.
support::Result<std::string> AllowList::default_path() {
    if (auto state = support::env_bytes("XDG_STATE_HOME"); state && state->starts_with('/')) {
        return *state + "/pemu/allowed-peers";
    }
    if (auto home = support::env_bytes("HOME"); home && home->starts_with('/')) {
        return *home + "/.local/state/pemu/allowed-peers";
    }
    return support::fail("neither XDG_STATE_HOME nor HOME names a folder for the allow list");
}

support::Result<AllowList> AllowList::load(const std::string& path) {
    auto bytes = read_private_file(path);
    if (!bytes) {
        return support::fail(bytes.error());
    }
    AllowList list(path);
    std::size_t line_number = 0;
    std::size_t start = 0;
    // line_number counts blank and comment lines too, so the number in an error matches the file.
    // A last line without '\n' ends at the size of the buffer, and start then passes the end,
    // which stops the loop.
    while (start < bytes->size()) {
        std::size_t end = bytes->find('\n', start);
        if (end == std::string::npos) {
            end = bytes->size();
        }
        ++line_number;
        const std::string_view line =
            pemu_endpoint::trim_white_space(std::string_view(*bytes).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        auto id = pemu_endpoint::EndpointId::parse(line);
        if (!id) {
            return support::fail("the allow list " + path + " line " + std::to_string(line_number) +
                                 " is not an endpoint id");
        }
        // A repeated id keeps its first position. contains is a linear search, so loading costs
        // time quadratic in the number of ids, bounded by the 256 KiB limit.
        if (!list.contains(*id)) {
            list.m_ids.push_back(*id);
        }
    }
    return list;
}

bool AllowList::contains(const pemu_endpoint::EndpointId& id) const {
    return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
}

support::Result<void> AllowList::add_and_save(const std::vector<pemu_endpoint::EndpointId>& ids) {
    bool added = false;
    for (const auto& id : ids) {
        if (!contains(id)) {
            m_ids.push_back(id);
            added = true;
        }
    }
    // When every id was already listed, nothing is written and the file on disk stays as it was.
    if (!added) {
        return {};
    }
    // For ".../state/pemu/allowed-peers" this makes ".../state" and then ".../state/pemu". A
    // missing folder above those two makes mkdir fail, and the save fails with it.
    const auto slash = m_path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = m_path.substr(0, slash);
        const auto parent = folder.rfind('/');
        if (parent != std::string::npos && parent > 0) {
            if (auto made = make_private_folder(folder.substr(0, parent)); !made) {
                return made;
            }
        }
        if (auto made = make_private_folder(folder); !made) {
            return made;
        }
    }
    // The whole list is written again, one id per line via to_string, so comments and blank lines
    // in the old file are not kept.
    std::string text;
    for (const auto& id : m_ids) {
        text += id.to_string() + "\n";
    }
    // Mode 0600 keeps the saved file within what read_private_file accepts on the next load.
    return support::atomic_replace(m_path, text, 0600);
}

} // namespace remote::host
