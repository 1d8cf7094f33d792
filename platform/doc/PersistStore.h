#pragma once

// Internal: the SQLite side of a persisted document.

#include <cstdint>
#include <set>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "platform/doc/Document.h"
#include "support/CDeleter.h"
#include "support/Result.h"

namespace pemu_ui::persist {

using Database = support::CHandle<sqlite3, &sqlite3_close>;
using Statement = support::CHandle<sqlite3_stmt, &sqlite3_finalize>;

class PersistedState {
public:
    /// Marks the file as one of ours ("PDOC"), so a database of another program is refused.
    static constexpr std::int32_t kApplicationId = 0x50444F43;
    /// The newest schema this code reads and writes.
    static constexpr std::int32_t kSchemaVersion = 1;

    explicit PersistedState(std::string file_path);
    ~PersistedState();
    PersistedState(const PersistedState&) = delete;
    PersistedState& operator=(const PersistedState&) = delete;

    /// Opens the database and checks that it is a document (creating the schema in an empty
    /// file). Writes nothing to a file that is not an empty file or a document.
    support::Result<void> open_database();
    /// Applies every stored change in stored order.
    support::Result<void> replay();
    /// Makes the document live: stores every change it commits or applies from now on, and
    /// from now on waits for another process's write lock no longer than a frame.
    void go_live();
    /// Loads changes other processes stored since the last look.
    support::Result<bool> refresh();
    /// Stores the changes that are still waiting for the file. Succeeds, keeping them, while
    /// another process holds the file's write lock.
    support::Result<void> flush_unsaved();
    /// The last attempt to store what is waiting, allowed to wait a moment for another
    /// process; reports on standard error what remains unsaved. Returns how many remain.
    std::size_t save_before_close();
    [[nodiscard]] std::size_t unsaved_count() const { return m_unsaved.size(); }

    std::string path;
    doc::Document document;

private:
    support::Result<void> exec(const char* sql);
    support::Result<Statement> prepare(const char* sql);
    support::Result<std::int64_t> query_int(const char* sql);
    support::Result<void> check_document(bool& fresh);
    support::Result<void> create_schema();
    support::Result<void> store(const doc::Change& change);
    /// Writes the waiting changes in one transaction; `busy` tells whether a failure came
    /// from another process holding the write lock.
    support::Result<void> write_unsaved(bool& busy);
    support::Result<std::vector<doc::Change>> read_new_changes();
    [[nodiscard]] std::string sqlite_error() const;

    Database m_db;
    Statement m_insert;
    Statement m_data_version;
    std::vector<std::pair<doc::ChangeId, std::string>> m_unsaved;
    std::int64_t m_last_rowid = 0;
    std::int64_t m_seen_data_version = -1;
    /// The changes a refresh is applying that were read from the file: they are stored
    /// already. Anything else the same refresh applies (a foreign change it released from
    /// waiting, for example) is new to the file and is stored as usual.
    std::set<doc::ChangeId> m_from_file;
};

} // namespace pemu_ui::persist
