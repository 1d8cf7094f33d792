#pragma once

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
    support::Result<void> commit();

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
