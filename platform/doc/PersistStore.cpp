#include "platform/doc/PersistStore.h"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "platform/doc/ChangeCodec.h"

namespace pemu_ui::persist {
namespace {

/// While opening, before any window is up, another process creating the file or writing
/// to it is waited for.
constexpr int kOpenBusyTimeoutMs = 5000;
/// Once the document is live every write happens on the UI thread, which must never stall
/// for another process: a write that finds the lock taken gives up within a frame and is
/// tried again on a later turn of the loop.
constexpr int kLiveBusyTimeoutMs = 8;
/// At close there is no later turn, so the last attempt may wait a moment.
constexpr int kCloseBusyTimeoutMs = 1000;

bool is_busy(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::int64_t to_int64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

} // namespace

PersistedState::PersistedState(std::string file_path) : path(std::move(file_path)) {}

PersistedState::~PersistedState() {
    if (m_db) {
        (void)save_before_close();
    }
    m_insert.reset();
    m_data_version.reset();
    m_db.reset();
}

std::string PersistedState::sqlite_error() const {
    return m_db ? sqlite3_errmsg(m_db.get()) : "out of memory";
}

support::Result<void> PersistedState::exec(const char* sql) {
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return support::fail(sqlite_error());
    }
    return {};
}

support::Result<Statement> PersistedState::prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
        return support::fail(sqlite_error());
    }
    return Statement(raw);
}

support::Result<std::int64_t> PersistedState::query_int(const char* sql) {
    auto stmt = prepare(sql);
    if (!stmt) {
        return support::fail(stmt.error());
    }
    const int rc = sqlite3_step(stmt->get());
    if (rc != SQLITE_ROW) {
        return support::fail(sqlite_error());
    }
    return sqlite3_column_int64(stmt->get(), 0);
}

support::Result<void> PersistedState::open_database() {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    m_db.reset(raw);
    if (rc != SQLITE_OK) {
        return support::fail(sqlite_error());
    }
    sqlite3_busy_timeout(m_db.get(), kOpenBusyTimeoutMs);
    bool fresh = false;
    if (auto checked = check_document(fresh); !checked) {
        return checked;
    }
    // SQLite quietly falls back to reading only; edits would then fail one by one later.
    if (sqlite3_db_readonly(m_db.get(), "main") == 1) {
        return support::fail("it cannot be written (check its permissions)");
    }
    // Only a file known to be empty or ours is written from here on.
    if (auto wal = exec("PRAGMA journal_mode=WAL"); !wal) {
        return wal;
    }
    // In WAL mode NORMAL keeps every commit once the call returns, whatever happens to the
    // process; only a power cut may lose the last commits, never consistency. FULL would pay
    // an fsync for every edit of the window.
    if (auto sync = exec("PRAGMA synchronous=NORMAL"); !sync) {
        return sync;
    }
    if (fresh) {
        if (auto created = create_schema(); !created) {
            return created;
        }
    }
    auto insert = prepare("INSERT OR IGNORE INTO changes(actor, seq, data) VALUES(?, ?, ?)");
    auto version = prepare("PRAGMA data_version");
    if (!insert || !version) {
        return support::fail(insert ? version.error() : insert.error());
    }
    m_insert = std::move(*insert);
    m_data_version = std::move(*version);
    return {};
}

support::Result<void> PersistedState::check_document(bool& fresh) {
    auto objects = query_int("SELECT count(*) FROM sqlite_master");
    if (!objects) {
        return support::fail(fmt::format("it is damaged or is not a document file ({})",
                                         objects.error()));
    }
    auto app_id = query_int("PRAGMA application_id");
    auto schema = query_int("PRAGMA user_version");
    if (!app_id || !schema) {
        return support::fail("it is damaged or is not a document file");
    }
    if (*app_id == 0 && *schema == 0 && *objects == 0) {
        fresh = true;
        return {};
    }
    if (*app_id != kApplicationId) {
        return support::fail("it belongs to another program and is not a document file");
    }
    if (*schema > kSchemaVersion) {
        return support::fail(fmt::format(
            "it was written by a newer version of this program (schema {}; this version reads "
            "schema {})", *schema, kSchemaVersion));
    }
    auto tables = query_int("SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                            "name IN ('meta','changes')");
    if (*schema < 1 || !tables || *tables != 2) {
        return support::fail("it is damaged (its tables are missing)");
    }
    return {};
}

support::Result<void> PersistedState::create_schema() {
    if (auto begun = exec("BEGIN IMMEDIATE"); !begun) {
        return begun;
    }
    // Another process may have created the schema while this one waited for the lock.
    auto app_id = query_int("PRAGMA application_id");
    if (app_id && *app_id == kApplicationId) {
        return exec("COMMIT");
    }
    // Earlier versions wrote under an actor id kept here and refuse a file without one, so
    // a new file still gets it; this version never reads it.
    const doc::ActorId actor = support::Uuid::new_v4();
    auto created = exec(
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value BLOB NOT NULL);"
        "CREATE TABLE changes(id INTEGER PRIMARY KEY, actor BLOB NOT NULL, "
        "seq INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(actor, seq));");
    if (created) {
        created = exec(fmt::format("PRAGMA application_id={}; PRAGMA user_version={};",
                                   kApplicationId, kSchemaVersion).c_str());
    }
    if (created) {
        auto stmt = prepare("INSERT INTO meta(key, value) VALUES('actor', ?)");
        if (!stmt) {
            created = support::fail(stmt.error());
        } else {
            sqlite3_bind_blob(stmt->get(), 1, actor.bytes().data(), 16, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt->get()) != SQLITE_DONE) {
                created = support::fail(sqlite_error());
            }
        }
    }
    if (!created) {
        (void)exec("ROLLBACK");
        return created;
    }
    return exec("COMMIT");
}

support::Result<std::vector<doc::Change>> PersistedState::read_new_changes() {
    auto stmt = prepare("SELECT id, actor, seq, data FROM changes WHERE id > ? ORDER BY id");
    if (!stmt) {
        return support::fail(stmt.error());
    }
    sqlite3_bind_int64(stmt->get(), 1, m_last_rowid);
    const doc::VersionVector have = document.version();
    std::vector<doc::Change> changes;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
        const std::int64_t id = sqlite3_column_int64(stmt->get(), 0);
        m_last_rowid = std::max(m_last_rowid, id);
        if (sqlite3_column_bytes(stmt->get(), 1) == 16) {
            support::Uuid::Bytes bytes{};
            std::memcpy(bytes.data(), sqlite3_column_blob(stmt->get(), 1), bytes.size());
            auto seen = have.find(doc::ActorId(bytes));
            if (seen != have.end() &&
                to_int64(seen->second) >= sqlite3_column_int64(stmt->get(), 2)) {
                continue;  // already part of the document (our own row, for example)
            }
        }
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt->get(), 3));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), 3));
        auto change = doc::decode_change(std::string_view(data == nullptr ? "" : data, size));
        if (!change) {
            return support::fail(fmt::format("stored change {} is damaged ({})", id,
                                             change.error()));
        }
        changes.push_back(std::move(*change));
    }
    if (rc != SQLITE_DONE) {
        return support::fail(fmt::format("it is damaged or unreadable ({})", sqlite_error()));
    }
    return changes;
}

support::Result<void> PersistedState::replay() {
    auto changes = read_new_changes();
    if (!changes) {
        return support::fail(changes.error());
    }
    if (auto applied = document.apply_changes(*changes); !applied) {
        return support::fail(fmt::format("a stored change is damaged ({})", applied.error()));
    }
    if (sqlite3_step(m_data_version.get()) == SQLITE_ROW) {
        m_seen_data_version = sqlite3_column_int64(m_data_version.get(), 0);
    }
    sqlite3_reset(m_data_version.get());
    return {};
}

void PersistedState::go_live() {
    sqlite3_busy_timeout(m_db.get(), kLiveBusyTimeoutMs);
    document.set_change_sink([this](const doc::Change& change) { return store(change); });
}

support::Result<void> PersistedState::store(const doc::Change& change) {
    if (m_from_file.contains(change.id())) {
        return {};
    }
    m_unsaved.emplace_back(change.id(), doc::encode_change(change));
    return flush_unsaved();
}

support::Result<void> PersistedState::flush_unsaved() {
    if (m_unsaved.empty()) {
        return {};
    }
    bool busy = false;
    auto written = write_unsaved(busy);
    if (!written && busy) {
        // Another process is writing; the changes stay in memory and in the queue, and the
        // next attempt stores them in order.
        return {};
    }
    if (!written) {
        return support::fail(fmt::format("Cannot save a change to the document file {}: {}.",
                                         path, written.error()));
    }
    return {};
}

support::Result<void> PersistedState::write_unsaved(bool& busy) {
    // Normally one row; after a failed write the earlier unsaved rows go first, in order,
    // so the stored log never has a gap.
    auto outcome = exec("BEGIN IMMEDIATE");
    for (std::size_t i = 0; outcome && i < m_unsaved.size(); ++i) {
        const auto& [id, data] = m_unsaved[i];
        sqlite3_stmt* stmt = m_insert.get();
        sqlite3_bind_blob(stmt, 1, id.actor.bytes().data(), 16, SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 2, to_int64(id.seq));
        sqlite3_bind_blob(stmt, 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            outcome = support::fail(sqlite_error());
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    if (outcome) {
        outcome = exec("COMMIT");
    }
    if (!outcome) {
        busy = is_busy(sqlite3_extended_errcode(m_db.get()));
        if (sqlite3_get_autocommit(m_db.get()) == 0) {
            (void)exec("ROLLBACK");
        }
        return outcome;
    }
    m_unsaved.clear();
    return {};
}

std::size_t PersistedState::save_before_close() {
    if (m_unsaved.empty()) {
        return 0;
    }
    sqlite3_busy_timeout(m_db.get(), kCloseBusyTimeoutMs);
    bool busy = false;
    auto written = write_unsaved(busy);
    sqlite3_busy_timeout(m_db.get(), kLiveBusyTimeoutMs);
    if (written) {
        return 0;
    }
    const std::size_t left = m_unsaved.size();
    fmt::print(stderr, "Not saved: {} {} to the document file {} {} lost ({}).\n", left,
               left == 1 ? "change" : "changes", path, left == 1 ? "is" : "are",
               busy ? "another program kept the file locked" : written.error());
    return left;
}

support::Result<bool> PersistedState::refresh() {
    if (auto committed = document.commit(); !committed) {
        return support::fail(committed.error());
    }
    if (auto flushed = flush_unsaved(); !flushed) {
        return support::fail(flushed.error());
    }
    std::int64_t now = m_seen_data_version;
    if (sqlite3_step(m_data_version.get()) == SQLITE_ROW) {
        now = sqlite3_column_int64(m_data_version.get(), 0);
    }
    sqlite3_reset(m_data_version.get());
    if (now == m_seen_data_version) {
        return false;
    }
    m_seen_data_version = now;
    auto changes = read_new_changes();
    if (!changes) {
        return support::fail(fmt::format("Cannot read the document file {}: {}.", path,
                                         changes.error()));
    }
    if (changes->empty()) {
        return false;
    }
    const auto before = document.version();
    for (const auto& change : *changes) {
        m_from_file.insert(change.id());
    }
    auto applied = document.apply_changes(*changes);
    m_from_file.clear();
    if (!applied) {
        return support::fail(fmt::format("Cannot read the document file {}: {}.", path,
                                         applied.error()));
    }
    return document.version() != before;
}

} // namespace pemu_ui::persist
