#include "platform/doc/Persist.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/doc/ChangeCodec.h"
#include "platform/doc/PersistStore.h"
#include "support/Env.h"

namespace pemu_ui::persist {
namespace {

std::string describe(const std::string& path, const std::string& why) {
    return fmt::format("Cannot open the document file {}: {}.", path, why);
}

/// Creates the missing folders of `path`'s parent, each with mode 0700.
support::Result<void> make_parent_folders(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return {};
    }
    const std::string parent = path.substr(0, slash);
    for (std::size_t at = 1; at <= parent.size(); ++at) {
        if (at != parent.size() && parent[at] != '/') {
            continue;
        }
        const std::string part = parent.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return support::fail(fmt::format("Cannot create the folder {} for the document file {}: {}.",
                                             part, path, std::strerror(errno)));
        }
    }
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return support::fail(describe(path, fmt::format("{} is not a folder", parent)));
    }
    return {};
}

/// Makes sure `path` exists as a regular file; a new file is created empty with mode 0600.
support::Result<void> ensure_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return support::fail(describe(path, "it is not a regular file"));
        }
        return {};
    }
    if (errno != ENOENT) {
        return support::fail(describe(path, std::strerror(errno)));
    }
    if (auto made = make_parent_folders(path); !made) {
        return made;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
        return support::fail(describe(path, std::strerror(errno)));
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return {};
}

} // namespace

PersistedDocument::PersistedDocument(std::unique_ptr<PersistedState> state)
    : m_state(std::move(state)) {}
PersistedDocument::PersistedDocument(PersistedDocument&&) noexcept = default;
PersistedDocument& PersistedDocument::operator=(PersistedDocument&&) noexcept = default;
PersistedDocument::~PersistedDocument() = default;

doc::Document& PersistedDocument::document() { return m_state->document; }
const doc::Document& PersistedDocument::document() const { return m_state->document; }
const std::string& PersistedDocument::path() const { return m_state->path; }

support::Result<void> PersistedDocument::commit() { return m_state->document.commit(); }

support::Result<bool> PersistedDocument::refresh() { return m_state->refresh(); }

support::Result<void> PersistedDocument::retry_unsaved() { return m_state->flush_unsaved(); }

std::size_t PersistedDocument::unsaved_count() const { return m_state->unsaved_count(); }

std::size_t PersistedDocument::save_before_close() { return m_state->save_before_close(); }

support::Result<std::string> resolve_document_path() {
    if (auto explicit_path = support::env_bytes("PEMU_REMOTE_DOCUMENT");
        explicit_path && !explicit_path->empty()) {
        return *explicit_path;
    }
    constexpr const char* kTail = "/pemu/remote/document.sqlite";
    // XDG base directories must be absolute; a relative value is ignored.
    if (auto data = support::env_bytes("XDG_DATA_HOME"); data && !data->empty() &&
                                                          data->front() == '/') {
        return *data + kTail;
    }
    if (auto home = support::env_bytes("HOME"); home && !home->empty()) {
        return *home + "/.local/share" + kTail;
    }
    return support::fail(
        "Cannot find the document file: neither PEMU_REMOTE_DOCUMENT, XDG_DATA_HOME nor HOME "
        "is set.");
}

support::Result<PersistedDocument> open() {
    auto path = resolve_document_path();
    if (!path) {
        return support::fail(path.error());
    }
    return open(*path);
}

support::Result<PersistedDocument> open(const std::string& path) {
    if (path.empty()) {
        return support::fail("Cannot open the document file: the path is empty.");
    }
    if (auto exists = ensure_file(path); !exists) {
        return support::fail(exists.error());
    }
    auto state = std::make_unique<PersistedState>(path);
    if (auto opened = state->open_database(); !opened) {
        return support::fail(describe(path, opened.error()));
    }
    ::chmod(path.c_str(), 0600);
    // Every open writes under an actor id of its own. An id kept in the file would be shared
    // by every copy of it (a restored backup, a synced folder), and two writers under one id
    // number their changes alike, so each would take the other's changes for its own and
    // drop them. Earlier actors stay in the change log, so nothing of the history is lost.
    state->document = doc::Document(support::Uuid::new_v4());
    if (auto replayed = state->replay(); !replayed) {
        return support::fail(describe(path, replayed.error()));
    }
    state->go_live();
    return PersistedDocument(std::move(state));
}

} // namespace pemu_ui::persist
