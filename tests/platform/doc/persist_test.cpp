/*
 * Tests persist::open and the handle it returns against real SQLite files. Reopening must restore
 * every committed change, and files and folders must get private modes and WAL journaling. A
 * second handle on the same file picks up commits through refresh, and copies of one file merge
 * without loss. Commits blocked by another connection's write lock stay unsaved until
 * retry_unsaved, save_before_close or the handle's destruction stores them. Other tests cover a
 * writer process killed mid-stream, refused files left byte for byte, and path resolution from the
 * environment, with helpers reading the file through separate SQLite connections.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/doc/Persist.h"
#include "platform/doc/SpliceText.h"
#include "fixtures/TestSupport.h"
#include "platform/doc/DocDump.h"

namespace {

using namespace pemu_ui;
using doc::ObjId;
using doc::ScalarValue;
using test_support::TempDir;

/// Runs one SQL statement on `path` outside the document code; returns the first column of
/// the first row as text (empty when there is none).
std::string sql(const std::string& path, const std::string& statement) {
    sqlite3* db = nullptr;
    // A failed open is reported with EXPECT, not ASSERT, because gtest's ASSERT macros only work
    // in functions returning void.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        // Only the first row is stepped, so count(*) comes back as decimal text such as "22", and
        // no rows or a NULL column leave the result empty.
        if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
    }
    // These run even when prepare failed; sqlite3_finalize on a null statement does nothing.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps only the rwx permission bits, so a regular file with mode 0600 compares equal to
    // 0600u.
    return st.st_mode & 0777;
}

std::optional<ScalarValue> scalar_at(const doc::Document& d, std::string_view key) {
    auto value = d.get(ObjId::root(), key);
    // Three cases give nullopt: the lookup itself failed, nothing is stored at the key, or what is
    // stored is not a ScalarValue.
    if (!value || !*value || !std::holds_alternative<ScalarValue>(**value)) {
        return std::nullopt;
    }
    return std::get<ScalarValue>(**value);
}

TEST(Persist, ReopenShowsEveryCommittedChangeWithPrivateModesAndWal) {
    TempDir dir;
    // None of the three folders exists yet, so open has to create them; the checks below look at
    // the outermost and innermost of them.
    const std::string path = dir.file("data/pemu/remote/document.sqlite");
    std::string expected;
    // Kept to show that a reopen writes under a new actor while this actor's changes stay counted
    // in the version.
    doc::ActorId actor;
    {
        auto opened = persist::open(path);
        ASSERT_TRUE(opened) << opened.error();
        auto& d = opened->document();
        actor = d.actor_id();
        auto name = *d.put_object(ObjId::root(), "name", doc::ObjType::Text);
        ASSERT_TRUE(doc::splice_text_diffed(d, name, "office"));
        ASSERT_TRUE(opened->commit());
        // These twenty commits go through the document's own commit, unlike the first one made
        // through the handle; both kinds must each reach the changes table.
        for (std::int64_t i = 0; i < 20; ++i) {
            ASSERT_TRUE(d.put(ObjId::root(), "n", i));
            ASSERT_TRUE(d.commit());
        }
        ASSERT_TRUE(doc::splice_text_diffed(d, name, "home office"));
        ASSERT_TRUE(d.commit());
        expected = doc_test::dump(d);
        // Worked count: 1 commit for the text object, 20 for "n" and 1 for the second text edit
        // give 22 rows, visible to another connection while this handle is still open.
        EXPECT_EQ(sql(path, "SELECT count(*) FROM changes"), "22") << "one row per commit";
    }
    // Checked after the block has destroyed the handle, so closing must not loosen the modes.
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(dir.file("data/pemu/remote")), 0700u);
    EXPECT_EQ(mode_of(dir.file("data")), 0700u);
    // Read through a fresh connection, which shows the WAL setting was stored in the file itself.
    EXPECT_EQ(sql(path, "PRAGMA journal_mode"), "wal");

    auto reopened = persist::open(path);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(doc_test::dump(reopened->document()), expected);
    EXPECT_EQ(reopened->document().changes().size(), 22u);
    EXPECT_NE(reopened->document().actor_id(), actor) << "every open writes as a new actor";
    // version() maps each actor to its change count; the first session's actor still has all 22.
    EXPECT_EQ(reopened->document().version().at(actor), 22u) << "earlier actors stay in the log";
}

TEST(Persist, ForeignChangesAppliedToThePersistedDocumentAreStored) {
    TempDir dir;
    const std::string path = dir.file("document.sqlite");
    doc::Document other;
    ASSERT_TRUE(other.put(ObjId::root(), "from", std::string("other device")));
    ASSERT_TRUE(other.commit());
    {
        auto opened = persist::open(path);
        ASSERT_TRUE(opened) << opened.error();
        // No commit call follows, yet the reopen below must show the foreign change, so applying
        // changes to a persisted document stores them.
        ASSERT_TRUE(opened->document().apply_changes(other.changes()));
    }
    auto reopened = persist::open(path);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(doc_test::dump(reopened->document()), doc_test::dump(other));
}

TEST(Persist, ASecondWindowSeesCommittedChangesOnRefresh) {
    TempDir dir;
    const std::string path = dir.file("document.sqlite");
    auto first = persist::open(path);
    ASSERT_TRUE(first) << first.error();
    auto second = persist::open(path);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(first->document().actor_id(), second->document().actor_id())
        << "two live processes never share an actor";
    // Nothing has been committed by either handle, so the first refresh reports no change.
    EXPECT_EQ(*second->refresh(), false);

    ASSERT_TRUE(first->document().put(ObjId::root(), "k", std::string("one")));
    ASSERT_TRUE(first->commit());
    // refresh yields an error or a bool that is true only when it loaded changes new to this
    // handle.
    auto changed = second->refresh();
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(scalar_at(second->document(), "k"), ScalarValue{std::string("one")});
    EXPECT_EQ(*second->refresh(), false) << "nothing new the second time";

    // This put is not committed, so the next refresh must store it before reading the file.
    ASSERT_TRUE(second->document().put(ObjId::root(), "k", std::string("two")));
    ASSERT_TRUE(second->refresh()) << "refresh stores the pending change first";
    // The first handle sees the second's change exactly once: true on this refresh, false on the
    // next.
    EXPECT_EQ(*first->refresh(), true);
    EXPECT_EQ(*first->refresh(), false);
    EXPECT_EQ(doc_test::dump(first->document()), doc_test::dump(second->document()));
}

TEST(Persist, AChangeThatARefreshReleasesIsStored) {
    TempDir dir;
    const std::string path = dir.file("document.sqlite");
    {
        auto window = persist::open(path);
        ASSERT_TRUE(window) << window.error();
        auto other_window = persist::open(path);
        ASSERT_TRUE(other_window) << other_window.error();
        ASSERT_TRUE(other_window->document().put(ObjId::root(), "window", std::string("w")));
        ASSERT_TRUE(other_window->commit());

        // Another device saw the other window's change and built on it; its change reaches
        // this window before the file does, so it waits for that dependency.
        doc::Document device;
        ASSERT_TRUE(device.apply_changes(other_window->document().changes()));
        ASSERT_TRUE(device.put(ObjId::root(), "device", std::string("d")));
        ASSERT_TRUE(device.commit());
        const doc::Change& built_on = device.changes().back();
        // Only the device's own change is applied, without the window change it depends on, so it
        // waits.
        ASSERT_TRUE(window->document().apply_changes(std::span(&built_on, 1)));
        ASSERT_EQ(window->document().waiting_count(), 1u);

        // refresh reads the other window's change from the file, which releases the waiting
        // change.
        auto changed = window->refresh();
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_TRUE(*changed);
        EXPECT_EQ(window->document().waiting_count(), 0u);
        EXPECT_EQ(scalar_at(window->document(), "device"), ScalarValue{std::string("d")});
    }
    auto reopened = persist::open(path);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(scalar_at(reopened->document(), "window"), ScalarValue{std::string("w")});
    EXPECT_EQ(scalar_at(reopened->document(), "device"), ScalarValue{std::string("d")})
        << "the released change survives a restart";
    // The two rows are the other window's change and the device's change, even though the window
    // received the device change outside the file and then released it.
    EXPECT_EQ(sql(path, "SELECT count(*) FROM changes"), "2") << "nothing is stored twice";
}

TEST(Persist, CopiesOfOneFileEditedApartLoseNothingWhenTheyMeet) {
    TempDir dir;
    const std::string original = dir.file("original.sqlite");
    const std::string copy = dir.file("copy.sqlite");
    {
        auto opened = persist::open(original);
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(opened->document().put(ObjId::root(), "shared", std::string("before")));
        ASSERT_TRUE(opened->commit());
    }
    // A restored backup or a file synced to another machine starts as a byte-for-byte copy.
    std::filesystem::copy_file(original, copy);
    std::string merged;
    {
        auto a = persist::open(original);
        ASSERT_TRUE(a) << a.error();
        auto b = persist::open(copy);
        ASSERT_TRUE(b) << b.error();
        auto& da = a->document();
        auto& db = b->document();
        // Each open takes a fresh actor, so the two copies never write under one actor despite
        // identical logs.
        EXPECT_NE(da.actor_id(), db.actor_id());

        ASSERT_TRUE(da.put(ObjId::root(), "from_a", std::string("a")));
        ASSERT_TRUE(da.put(ObjId::root(), "shared", std::string("a")));
        ASSERT_TRUE(a->commit());
        ASSERT_TRUE(db.put(ObjId::root(), "from_b", std::string("b")));
        ASSERT_TRUE(db.put(ObjId::root(), "shared", std::string("b")));
        ASSERT_TRUE(b->commit());

        // Each side asks the other for what lies beyond its own version, so the exchange carries
        // exactly the commits made apart.
        const auto to_a = db.changes_after(da.version());
        const auto to_b = da.changes_after(db.version());
        ASSERT_TRUE(da.apply_changes(to_a));
        ASSERT_TRUE(db.apply_changes(to_b));
        for (const doc::Document* d : {&da, &db}) {
            EXPECT_EQ(scalar_at(*d, "from_a"), ScalarValue{std::string("a")});
            EXPECT_EQ(scalar_at(*d, "from_b"), ScalarValue{std::string("b")});
            // Both copies set "shared" concurrently, so get_all must return both values rather
            // than one winner.
            EXPECT_EQ(d->get_all(ObjId::root(), "shared")->size(), 2u) << "both edits conflict";
        }
        EXPECT_EQ(doc_test::dump(da), doc_test::dump(db));
        merged = doc_test::dump(da);
    }
    auto reopened = persist::open(original);
    ASSERT_TRUE(reopened) << reopened.error();
    // Only the original is reopened, so the changes from the copy reached its file through
    // apply_changes alone.
    EXPECT_EQ(doc_test::dump(reopened->document()), merged) << "the merge was stored";
}

/// Another process's writer: a second connection that holds the file's write lock until it
/// is released or goes out of scope.
class WriteLockHolder {
public:
    explicit WriteLockHolder(const std::string& path) {
        // BEGIN IMMEDIATE takes the write lock at once instead of at the first write, so the file
        // is locked from construction on.
        EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(m_db);
    }
    ~WriteLockHolder() {
        // release is guarded by m_held, so calling it here after an explicit release does not roll
        // back twice.
        release();
        sqlite3_close(m_db);
    }
    WriteLockHolder(const WriteLockHolder&) = delete;
    WriteLockHolder& operator=(const WriteLockHolder&) = delete;

    void release() {
        if (m_held) {
            // Ending the transaction frees the write lock for the document's connection.
            EXPECT_EQ(sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
            m_held = false;
        }
    }

private:
    sqlite3* m_db = nullptr;
    // Starts true on the assumption that BEGIN IMMEDIATE in the constructor succeeded.
    bool m_held = true;
};

TEST(Persist, ACommitWhileAnotherWriterHoldsTheFileKeepsTheChangeForALaterTry) {
    TempDir dir;
    const std::string path = dir.file("document.sqlite");
    {
        auto opened = persist::open(path);
        ASSERT_TRUE(opened) << opened.error();
        auto& d = opened->document();
        WriteLockHolder other_writer(path);

        ASSERT_TRUE(d.put(ObjId::root(), "k", std::string("kept")));
        // A commit that cannot reach the locked file still succeeds and keeps the change in memory
        // as unsaved.
        auto committed = opened->commit();
        ASSERT_TRUE(committed) << committed.error();
        EXPECT_EQ(opened->unsaved_count(), 1u);
        EXPECT_EQ(scalar_at(d, "k"), ScalarValue{std::string("kept")}) << "kept in memory";
        auto polled = opened->refresh();
        ASSERT_TRUE(polled) << "a poll of a locked file is no failure: " << polled.error();
        // Retrying while the lock is still held also succeeds but stores nothing, as the unchanged
        // count and zero rows show.
        auto early = opened->retry_unsaved();
        ASSERT_TRUE(early) << early.error();
        EXPECT_EQ(opened->unsaved_count(), 1u);
        // WAL lets this separate connection read while the other connection holds the write lock.
        EXPECT_EQ(sql(path, "SELECT count(*) FROM changes"), "0");

        other_writer.release();
        // With the lock gone the same retry stores the single pending change.
        auto retried = opened->retry_unsaved();
        ASSERT_TRUE(retried) << retried.error();
        EXPECT_EQ(opened->unsaved_count(), 0u);
        EXPECT_EQ(sql(path, "SELECT count(*) FROM changes"), "1");
    }
    auto reopened = persist::open(path);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(scalar_at(reopened->document(), "k"), ScalarValue{std::string("kept")});
}

TEST(Persist, ClosingWithChangesStillUnsavedNamesThemOnStandardError) {
    TempDir dir;
    const std::string path = dir.file("document.sqlite");
    {
        auto opened = persist::open(path);
        ASSERT_TRUE(opened) << opened.error();
        auto& d = opened->document();
        {
            WriteLockHolder other_writer(path);
            for (std::int64_t i = 0; i < 2; ++i) {
                ASSERT_TRUE(d.put(ObjId::root(), "n", i));
                ASSERT_TRUE(opened->commit());
            }
            testing::internal::CaptureStderr();
            // save_before_close returns the number of changes it could not store, here the two
            // puts.
            EXPECT_EQ(opened->save_before_close(), 2u);
            const std::string said = testing::internal::GetCapturedStderr();
            // The report is one line that names both the file path and the number of changes.
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_NE(said.find(path), std::string::npos) << said;
            EXPECT_NE(said.find("2 changes"), std::string::npos) << said;
        }
        // Closing once the other writer is gone stores them and says nothing.
        testing::internal::CaptureStderr();
    }
    // The capture began just before the block ended, so this checks that destroying the handle
    // after the lock was released stored both changes silently.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Both rows are there, so the unsaved changes were written when the handle was destroyed.
    EXPECT_EQ(sql(path, "SELECT count(*) FROM changes"), "2");
}

/// A forked child that ends with its test: the destructor kills and reaps it whatever way
/// the test leaves, and the kernel kills it should the test process itself die first.
class ForkedChild {
public:
    /// Runs `body` in a child process that exits with its result. The body must not touch
    /// the test framework.
    explicit ForkedChild(const std::function<int()>& body) {
        // Read before forking so the child can tell whether it has already been reparented.
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        // Only the child takes this branch; _exit skips atexit handlers and the parent's gtest
        // state, and the body's return value becomes the exit status.
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died before the line above took effect.
            if (::getppid() != parent) {
                ::_exit(3);
            }
            ::_exit(body());
        }
    }
    // Kills and reaps on every way out of a test, including a failed ASSERT that returns early.
    ~ForkedChild() { (void)kill_and_reap(); }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // fork returns -1 on failure, so a child that never started reports false here.
    [[nodiscard]] bool started() const { return m_pid > 0; }

    /// Kills the child (if it still runs) and returns its wait status.
    int kill_and_reap() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            // waitpid is repeated only when a signal interrupted it; the reap also collects a
            // child that had already exited.
            while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
            }
            m_reaped = true;
        }
        // Stays 0 when no child was started.
        return m_status;
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
};

TEST(Persist, AKilledWriterLosesNoEarlierChange) {
    TempDir dir;
    const std::string path = dir.file("document.sqlite");
    // The handle opened here makes no change, so its actor never appears in the version checked
    // below.
    ASSERT_TRUE(persist::open(path));  // create the file before the child races with us
    ForkedChild writer([&] {
        auto opened = persist::open(path);
        if (!opened) {
            return 2;
        }
        auto& d = opened->document();
        // The bound is out of reach before the kill, and each iteration makes exactly one commit
        // with about 200 bytes of padding.
        for (std::int64_t i = 1; i < 1000000; ++i) {
            (void)d.put(ObjId::root(), "n", i);
            (void)d.put(ObjId::root(), "pad", std::string(200, 'x'));
            (void)d.commit();
        }
        return 0;
    });
    ASSERT_TRUE(writer.started());
    const bool written = test_support::wait_until([&] {
        // wait_until polls this count through separate connections until 40 rows are visible.
        return std::atoi(sql(path, "SELECT count(*) FROM changes").c_str()) >= 40;
    });
    const int status = writer.kill_and_reap();
    ASSERT_TRUE(written);
    // A signal proves the child was killed mid-stream; a normal exit would give 2 when open failed
    // or 0 when the loop finished.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was still writing when it was killed";

    auto reopened = persist::open(path);
    ASSERT_TRUE(reopened) << reopened.error();
    const auto& d = reopened->document();
    // Only the child's actor wrote changes, so the version holds a single entry.
    ASSERT_EQ(d.version().size(), 1u);
    const std::uint64_t stored = d.version().begin()->second;
    EXPECT_GE(stored, 40u);
    // A count equal to that actor's sequence number means no earlier change is missing.
    EXPECT_EQ(d.changes().size(), stored) << "no gap: every earlier change is there";
    EXPECT_EQ(d.waiting_count(), 0u);
    // The loop starts at 1 with one commit per iteration, so after k stored commits "n" is k; for
    // example 40 stored commits give 40.
    EXPECT_EQ(scalar_at(d, "n"), ScalarValue{static_cast<std::int64_t>(stored)});
}

struct DamageCase {
    const char* name;
    // Builds the damaged file at the given path; says is a substring the open error must contain.
    std::function<void(const std::string& path)> make;
    const char* says;
};

void make_document(const std::string& path) {
    auto opened = persist::open(path);
    ASSERT_TRUE(opened) << opened.error();
    // Two hundred commits make the file large enough for the page-damage case, which requires more
    // than 8192 bytes.
    for (std::int64_t i = 0; i < 200; ++i) {
        ASSERT_TRUE(opened->document().put(ObjId::root(), "k" + std::to_string(i), i));
        ASSERT_TRUE(opened->commit());
    }
}

TEST(Persist, AFileThatIsNotADocumentIsRefusedAndLeftByteForByteIntact) {
    const DamageCase cases[] = {
        {"plain text",
         [](const std::string& p) { test_support::write_file(p, "name=office\nhost=box\n"); },
         "is not a document"},
        {"random bytes",
         [](const std::string& p) {
             // Each byte is a fixed function of its index, so the content is the same on every
             // run.
             std::string bytes(8192, '\0');
             for (std::size_t i = 0; i < bytes.size(); ++i) {
                 bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
             }
             test_support::write_file(p, bytes);
         },
         "is not a document"},
        {"another program's database",
         [](const std::string& p) { sql(p, "CREATE TABLE notes(body TEXT)"); },
         "another program"},
        {"newer schema",
         [](const std::string& p) {
             make_document(p);
             // Raises user_version above what open accepts for its own schema.
             sql(p, "PRAGMA user_version=7");
         },
         "newer version"},
        {"damaged pages",
         [](const std::string& p) {
             make_document(p);
             std::string bytes = *test_support::read_file(p);
             ASSERT_GT(bytes.size(), 8192u);
             // Keeps the first 4096 bytes and overwrites the rest with one repeated byte, so only
             // the later content is ruined.
             std::fill(bytes.begin() + 4096, bytes.end(), '\x5A');
             test_support::write_file(p, bytes, 0600);
         },
         "damaged"},
        {"a damaged change row",
         [](const std::string& p) {
             make_document(p);
             // Replaces the stored data of row 5 with a blob the loader cannot read, and the error
             // must name that row.
             sql(p, "UPDATE changes SET data = x'D701FFFF' WHERE id = 5");
         },
         "stored change 5 is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("document.sqlite");
        c.make(path);
        // read_file returns an optional, so the check below compares presence and exact bytes.
        const auto before = test_support::read_file(path);
        ASSERT_TRUE(before);
        auto opened = persist::open(path);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find(path), std::string::npos) << opened.error();
        EXPECT_NE(opened.error().find(c.says), std::string::npos) << opened.error();
        // A refused open must not write anything to the file.
        EXPECT_EQ(test_support::read_file(path), before);
    }
}

TEST(Persist, APathThatIsNotAFileIsRefused) {
    TempDir dir;
    auto opened = persist::open(dir.path());
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("not a regular file"), std::string::npos) << opened.error();
    // An empty path is refused as well.
    EXPECT_FALSE(persist::open(""));
}

/// Sets or clears environment variables for one scope and restores them afterwards.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : m_name(name) {
        // The old value is copied at once, since a later setenv may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        // A null value unsets the variable, which is how the tables express an unset variable.
        value == nullptr ? ::unsetenv(name) : ::setenv(name, value, 1);
    }
    // Restores the saved value, or unsets a variable that was unset before.
    ~EnvGuard() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    // Stored as a pointer, so the name must outlive the guard; every caller here passes a string
    // literal.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(Persist, ResolvesThePathFromTheEnvironment) {
    struct Case {
        const char* name;
        const char* document;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // Order of precedence: a non-empty PEMU_REMOTE_DOCUMENT, then an absolute XDG_DATA_HOME with
    // pemu/remote/document.sqlite under it, then HOME with
    // .local/share/pemu/remote/document.sqlite, otherwise an error.
    constexpr Case kCases[] = {
        {"explicit file wins", "/x/doc.sqlite", "/data", "/home/u", "/x/doc.sqlite"},
        {"xdg data home", nullptr, "/data", "/home/u", "/data/pemu/remote/document.sqlite"},
        {"empty explicit is ignored", "", "/data", "/home/u", "/data/pemu/remote/document.sqlite"},
        {"relative xdg is ignored", nullptr, "rel", "/home/u",
         "/home/u/.local/share/pemu/remote/document.sqlite"},
        {"home fallback", nullptr, nullptr, "/home/u",
         "/home/u/.local/share/pemu/remote/document.sqlite"},
        {"nothing set", nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EnvGuard document("PEMU_REMOTE_DOCUMENT", c.document);
        EnvGuard xdg("XDG_DATA_HOME", c.xdg);
        EnvGuard home("HOME", c.home);
        auto path = persist::resolve_document_path();
        if (c.expected == nullptr) {
            EXPECT_FALSE(path);
        } else {
            ASSERT_TRUE(path) << path.error();
            EXPECT_EQ(*path, c.expected);
        }
    }
}

TEST(Persist, OpenWithoutAPathUsesTheEnvironment) {
    TempDir dir;
    EnvGuard document("PEMU_REMOTE_DOCUMENT", nullptr);
    EnvGuard xdg("XDG_DATA_HOME", dir.path().c_str());
    // Without an argument, open resolves the path the same way; the document variable is unset so
    // XDG_DATA_HOME decides.
    auto opened = persist::open();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->path(), dir.path() + "/pemu/remote/document.sqlite");
    EXPECT_EQ(mode_of(opened->path()), 0600u);
}

} // namespace
