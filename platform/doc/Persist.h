#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/doc/Document.h"
#include "support/Result.h"

namespace pemu_ui::persist {

class PersistedState;

/// A document kept in an SQLite database (WAL mode, file 0600 in a 0700 folder). Every
/// change that becomes part of the document (a local commit or an applied foreign change) is
/// written as one row in its own transaction at once, so a killed process loses at most the
/// change being written. Opening replays the stored changes in order.
///
/// The UI thread never waits more than a frame for another process: when another process
/// holds the file's write lock, a change stays in the document and in a queue of unsaved
/// changes, and `retry_unsaved()` (called on every turn of the window loop) or the next
/// commit or refresh stores it. Closing makes a last attempt and names on standard error the
/// file and the number of changes that could still not be saved.
///
/// Threads: use from one thread (the UI thread). Other processes may open the same file; their
/// committed changes arrive through `refresh()`.
class PersistedDocument {
public:
    PersistedDocument(PersistedDocument&&) noexcept;
    PersistedDocument& operator=(PersistedDocument&&) noexcept;
    ~PersistedDocument();

    /// The live document. Its `commit()` and `apply_changes()` store their changes here.
    [[nodiscard]] doc::Document& document();
    [[nodiscard]] const doc::Document& document() const;

    /// Commits the document's pending local change and stores it (same as document().commit()).
    /// While another process holds the write lock the change is kept unsaved and this succeeds.
    support::Result<void> commit();

    /// Tries again to store the changes kept unsaved; nothing to do (and cheap) when there are
    /// none. Succeeds, keeping them, while another process still holds the write lock; fails
    /// on any other storage error.
    support::Result<void> retry_unsaved();

    /// How many changes of the document are not yet stored in the file.
    [[nodiscard]] std::size_t unsaved_count() const;

    /// The last attempt to store unsaved changes before the document is closed, waiting a
    /// moment for another process. Whatever remains unsaved is named on standard error in one
    /// line (the file and the number of changes). Returns how many remain. The destructor
    /// calls it too; once everything is stored it does nothing.
    std::size_t save_before_close();

    /// Loads changes that other processes committed to the file since the last look. Cheap
    /// when nothing changed (one pragma). Answers true when the document changed; the caller
    /// then runs its document-changed handling. Commits any pending local change first.
    support::Result<bool> refresh();

    /// The database file this document lives in.
    [[nodiscard]] const std::string& path() const;

private:
    friend support::Result<PersistedDocument> open(const std::string& path);
    explicit PersistedDocument(std::unique_ptr<PersistedState> state);
    std::unique_ptr<PersistedState> m_state;
};

/// The document file of this user: `PEMU_REMOTE_DOCUMENT` when set and not empty, else
/// `$XDG_DATA_HOME/pemu/remote/document.sqlite` when XDG_DATA_HOME is an absolute path, else
/// `$HOME/.local/share/pemu/remote/document.sqlite`. Fails when neither variable gives a path.
support::Result<std::string> resolve_document_path();

/// Opens (or creates) the document at `resolve_document_path()`. See `open(path)`.
support::Result<PersistedDocument> open();

/// Opens the document at `path`, creating the file (0600) and missing folders (0700) when it
/// does not exist. A file that is not a document of this kind (damaged, another format, a
/// newer schema) is never written: opening fails with a sentence naming the file.
/// Each open writes under a fresh random actor id, so two writers never share one: not two
/// windows on one file, and not two copies of one file that later meet again.
support::Result<PersistedDocument> open(const std::string& path);

} // namespace pemu_ui::persist
