/*
 * Keeps the pinned SSH host keys in one JSON file and puts every file access behind permission
 * checks. resolve_store_path takes the path from an environment override or from a per-user state
 * directory, and creates that directory when it is missing. load, save, trust and forget all run
 * check_file on the path first, so a parent or file that is not a real directory or regular file,
 * or that group or other users can reach, stops the operation. load reads the whole file and
 * parses it, and an absent file counts as an empty store. trust and forget load the store, edit
 * its entry list and write it back through save, which checks the file again after the atomic
 * replace. check only searches a store that is already loaded and opens no file.
 */
#include "ssh/TrustStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "support/AtomicFile.h"
#include "support/Env.h"

namespace remote::ssh {

namespace {

constexpr const char* kStoreFileName = "known-hosts.json";
constexpr const char* kParentName = "SSH host-key store parent";
constexpr const char* kStoreName = "SSH host-key store";
// Mask for the group and other permission bits; any of them set fails the checks below. For
// example, mode 0755 & 077 = 055 fails, while 0700 & 077 = 0 passes.
constexpr mode_t kGroupOtherBits = 077;

// Appends the system message for an errno value; callers save errno first wherever a later call
// such as close could change it.
std::string system_error(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// Looks at `path` itself, never through a final symbolic link.
support::Result<std::optional<struct stat>> look_at(const std::string& path) {
    struct stat info {};
    // lstat reports a symbolic link as a link, so the S_ISREG and S_ISDIR tests that follow reject
    // it instead of judging its target.
    if (::lstat(path.c_str(), &info) == 0) {
        return info;
    }
    // A missing path is not an error here: the empty optional tells callers that nothing exists
    // there.
    if (errno == ENOENT) {
        return std::optional<struct stat>{};
    }
    return support::fail(system_error(path, errno));
}

support::Result<void> check_directory(const std::string& directory) {
    struct stat info {};
    // Unlike look_at, a missing directory is an error here, and a parent that is a symbolic link
    // fails S_ISDIR even when its target is private.
    if (::lstat(directory.c_str(), &info) != 0) {
        return support::fail(system_error(directory, errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return support::fail(std::string(kParentName) + " must be a real directory");
    }
    if ((info.st_mode & kGroupOtherBits) != 0) {
        return support::fail(std::string(kParentName) + " must not be accessible to group or other users");
    }
    return {};
}

support::Result<void> check_file(const std::string& path) {
    // The parent is derived from the text alone, so a bare name such as "known-hosts.json" has an
    // empty parent and is refused rather than checked against the working directory.
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (parent.empty()) {
        return support::fail("SSH host-key store has no private parent directory");
    }
    if (auto checked = check_directory(parent); !checked) {
        return checked;
    }
    auto info = look_at(path);
    if (!info) {
        return support::fail(info.error());
    }
    // An absent store file passes: load treats it as empty, and save creates it.
    if (!info->has_value()) {
        return {};
    }
    if (!S_ISREG((*info)->st_mode)) {
        return support::fail(std::string(kStoreName) + " must be a regular file");
    }
    if (((*info)->st_mode & kGroupOtherBits) != 0) {
        return support::fail(std::string(kStoreName) + " must not be accessible to group or other users");
    }
    return {};
}

support::Result<std::string> store_directory() {
    // XDG_STATE_HOME wins over HOME; HOME=/home/u alone gives /home/u/.local/state/pemu/remote.
    if (auto state = support::env_bytes("XDG_STATE_HOME")) {
        return (std::filesystem::path(*state) / "pemu" / "remote").string();
    }
    if (auto home = support::env_bytes("HOME")) {
        return (std::filesystem::path(*home) / ".local/state" / "pemu" / "remote").string();
    }
    return support::fail("no private state directory is available for SSH host trust");
}

support::Result<void> ensure_directory(const std::string& directory) {
    // Only a missing path is created; anything already there, whatever its type or mode, is left
    // for check_directory to judge.
    auto info = look_at(directory);
    if (!info) {
        return support::fail(info.error());
    }
    if (info->has_value()) {
        return {};
    }
    std::error_code error;
    // create_directories also makes any missing ancestors with the default permissions; only the
    // final directory is changed to 0700 afterwards.
    std::filesystem::create_directories(directory, error);
    if (error) {
        return support::fail(directory + ": " + error.message());
    }
    if (::chmod(directory.c_str(), kStoreDirectoryMode) != 0) {
        return support::fail(system_error(directory, errno));
    }
    return {};
}

// Reads the whole file; nothing when it does not exist.
support::Result<std::optional<std::string>> read_store(const std::string& path) {
    // O_NOFOLLOW makes the open fail if a symbolic link has taken the file's place since
    // check_file ran.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::optional<std::string>{};
        }
        return support::fail(system_error(path, errno));
    }
    std::string bytes;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried instead of being reported.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // errno is saved before close, which may overwrite it.
            const int error = errno;
            ::close(fd);
            return support::fail(system_error(path, error));
        }
        // A zero-byte read means end of file; an empty file therefore yields an empty string for
        // the parser, not "absent".
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(bytes));
}

} // namespace

support::Result<std::string> resolve_store_path() {
    // An override is only checked and never created: its parent must already be a private
    // directory, but the file itself may be absent.
    if (auto overridden = support::env_bytes("REMOTE_SSH_KNOWN_HOSTS")) {
        if (auto checked = check_file(*overridden); !checked) {
            return support::fail(checked.error());
        }
        return *overridden;
    }
    auto directory = store_directory();
    if (!directory) {
        return directory;
    }
    // The directory is created before the check and checked even when it already existed, so an
    // existing directory with mode 0755 fails instead of being tightened.
    if (auto created = ensure_directory(*directory); !created) {
        return support::fail(created.error());
    }
    if (auto checked = check_directory(*directory); !checked) {
        return support::fail(checked.error());
    }
    std::string path = (std::filesystem::path(*directory) / kStoreFileName).string();
    if (auto checked = check_file(path); !checked) {
        return support::fail(checked.error());
    }
    return path;
}

support::Result<KnownHosts> load(const std::string& path) {
    if (auto checked = check_file(path); !checked) {
        return support::fail(checked.error());
    }
    auto bytes = read_store(path);
    if (!bytes) {
        return support::fail(bytes.error());
    }
    if (!bytes->has_value()) {
        return KnownHosts{};
    }
    return parse_known_hosts(**bytes);
}

HostKeyCheck check(const KnownHosts& store, std::string_view host, std::uint16_t port,
                   const HostKeyIdentity& identity) {
    // The search stops at the first entry with this host and port, so any later duplicate is never
    // consulted.
    for (const auto& entry : store.entries) {
        if (entry.host == host && entry.port == port) {
            return entry.identity == identity ? HostKeyCheck::trusted()
                                              : HostKeyCheck::changed(entry.identity, identity);
        }
    }
    return HostKeyCheck::needs_trust(identity);
}

support::Result<void> save(const std::string& path, const KnownHosts& store) {
    // Checking before writing keeps the replace out of an unsafe directory; the check at the end
    // confirms that the new file is a private regular file.
    if (auto checked = check_file(path); !checked) {
        return checked;
    }
    auto bytes = serialize_known_hosts(store);
    if (!bytes) {
        return support::fail(bytes.error());
    }
    if (auto written = support::atomic_replace(path, *bytes, kStoreFileMode); !written) {
        return written;
    }
    return check_file(path);
}

support::Result<void> trust(const std::string& path, std::string_view host, std::uint16_t port,
                            const HostKeyIdentity& identity) {
    auto store = load(path);
    if (!store) {
        return support::fail(store.error());
    }
    // Only the first matching entry is examined, as in check; an identical pin returns success
    // without writing.
    for (const auto& entry : store->entries) {
        if (entry.host == host && entry.port == port) {
            if (entry.identity == identity) {
                return {};
            }
            return support::fail("a different trusted host key already exists; forget it before retrusting");
        }
    }
    // New pins go at the end, which keeps the file in insertion order.
    store->entries.push_back(KnownHostEntry{std::string(host), port, identity});
    return save(path, *store);
}

support::Result<bool> forget(const std::string& path, std::string_view host, std::uint16_t port) {
    auto store = load(path);
    if (!store) {
        return support::fail(store.error());
    }
    // erase_if removes every matching entry, duplicates included, and returns how many it removed.
    const auto removed = std::erase_if(store->entries, [&](const KnownHostEntry& entry) {
        return entry.host == host && entry.port == port;
    });
    // Nothing matched, so the file is left as it was and false is returned.
    if (removed == 0) {
        return false;
    }
    if (auto saved = save(path, *store); !saved) {
        return support::fail(saved.error());
    }
    return true;
}

} // namespace remote::ssh
