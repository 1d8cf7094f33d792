/*
 * Tests ConnectionMirror, an in-memory profile list kept beside the document. synchronise either
 * seeds an empty document from the mirror's list and commits it, or replaces the list with what
 * read_profiles returns. Along the way it repairs the selection for the search text and reports
 * seeded, dirty and end_session flags. save, toggle_favorite, set_last_used and remove change only
 * the mirror, and the next synchronise restores the document's view.
 */
#include <gtest/gtest.h>

#include "DocTestSupport.h"
#include "doc/ConnectionDocument.h"
#include "doc/ConnectionMirror.h"

namespace remote::doc {
namespace {

using actions::ConnectionId;
using actions::ConnectionKind;
using actions::ConnectionProfile;
using pemu_ui::doc::Document;

// Three profiles, with the favourite in the middle, so that the document's key order can differ
// from this list order.
std::vector<ConnectionProfile> sample_list() {
    auto nas = test::profile("Office NAS", ConnectionKind::Vnc, "10.0.0.20");
    auto box = test::profile("Build Box");
    box.favorite = true;
    box.last_used = "12m ago";
    return {nas, box, test::profile("Edge Gateway")};
}

TEST(ConnectionMirrorTest, FirstSyncSeedsAnEmptyDocumentOnce) {
    Document document;
    const auto initial = sample_list();
    ConnectionMirror mirror(initial);
    std::optional<ConnectionId> selection = initial[1].id;
    EXPECT_TRUE(mirror.document_pending());

    // The empty document is seeded from the mirror's list. This is reported as both seeded and
    // dirty, and the seeding is committed.
    const SyncOutcome first = mirror.synchronise(document, selection, "", std::nullopt);
    EXPECT_TRUE(first.seeded);
    EXPECT_TRUE(first.dirty);
    EXPECT_FALSE(mirror.document_pending());
    EXPECT_EQ(mirror.profiles(), initial); // the mirror itself is unchanged
    EXPECT_FALSE(document.has_pending());  // the seeding was committed
    const std::size_t logged = document.changes().size();
    auto stored = read_profiles(document);
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& profile : initial) {
        EXPECT_NE(std::find(stored.begin(), stored.end(), profile), stored.end()) << profile.name;
    }

    // The next synchronisation adopts the document's (key) order and writes nothing more.
    const SyncOutcome second = mirror.synchronise(document, selection, "", std::nullopt);
    EXPECT_FALSE(second.seeded);
    EXPECT_EQ(mirror.profiles(), stored);
    EXPECT_EQ(document.changes().size(), logged);
    EXPECT_EQ(selection, initial[1].id);

    // Nothing changed since the last call, so no repaint is reported.
    const SyncOutcome third = mirror.synchronise(document, selection, "", std::nullopt);
    EXPECT_FALSE(third.dirty);
}

// A document that already holds profiles wins over the mirror's initial list, and nothing is
// seeded.
TEST(ConnectionMirrorTest, NonEmptyDocumentReplacesTheInitialList) {
    Document document;
    const auto saved = test::profile("Saved");
    ASSERT_TRUE(upsert_profile(document, saved).has_value());
    ConnectionMirror mirror(sample_list());
    std::optional<ConnectionId> selection = mirror.profiles()[0].id;
    const SyncOutcome outcome = mirror.synchronise(document, selection, "", std::nullopt);
    EXPECT_FALSE(outcome.seeded);
    EXPECT_TRUE(outcome.dirty);
    EXPECT_EQ(mirror.profiles(), std::vector<ConnectionProfile>{saved});
    EXPECT_EQ(selection, saved.id); // the old selection is gone: the first in list order
    EXPECT_EQ(read_profiles(document).size(), 1u);
}

// The selection is kept while its id still exists, even when the search hides it. Otherwise it
// moves to the first match in list order, where favourites come first. The search matches the kind
// text after trimming, regardless of case, as " VNC " matching a shows. With no match, it becomes
// empty.
TEST(ConnectionMirrorTest, SelectionFollowsTheListOrderForTheSearch) {
    Document document;
    auto b = test::profile("b");
    auto a = test::profile("A", ConnectionKind::Vnc);
    auto z = test::profile("z");
    z.favorite = true;
    for (const auto& p : {b, a, z}) {
        ASSERT_TRUE(upsert_profile(document, p).has_value());
    }
    struct Case {
        const char* label;
        std::optional<ConnectionId> selected;
        const char* search;
        std::optional<ConnectionId> expected;
    };
    const Case kCases[] = {
        {"kept", b.id, "", b.id},
        {"kept even when filtered out", b.id, "vnc", b.id},
        {"none: favourite first", std::nullopt, "", z.id},
        {"none: search applies", std::nullopt, " VNC ", a.id},
        {"gone: first match", support::Uuid::new_v4(), "", z.id},
        {"nothing matches", std::nullopt, "nothing", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // A fresh mirror per case. The document already holds b, a and z, so its one initial
        // profile is replaced instead of seeded.
        ConnectionMirror mirror({test::profile("initial")});
        std::optional<ConnectionId> selection = c.selected;
        mirror.synchronise(document, selection, c.search, std::nullopt);
        EXPECT_EQ(selection, c.expected);
    }
}

// end_session is reported only when a synchronise after the first one drops the connection passed
// as the last argument.
TEST(ConnectionMirrorTest, EndsTheSessionOnlyAfterTheFirstSync) {
    Document document;
    const auto kept = test::profile("kept");
    const auto gone = test::profile("gone");
    ASSERT_TRUE(upsert_profile(document, kept).has_value());
    std::optional<ConnectionId> selection;

    ConnectionMirror mirror({gone});
    // The first synchronisation never ends a session, even one on a connection it drops.
    EXPECT_FALSE(mirror.synchronise(document, selection, "", gone.id).end_session);

    ASSERT_TRUE(upsert_profile(document, gone).has_value());
    EXPECT_FALSE(mirror.synchronise(document, selection, "", gone.id).end_session);
    ASSERT_TRUE(apply_action(document, actions::DeleteConnection{gone.id}).has_value());
    const SyncOutcome outcome = mirror.synchronise(document, selection, "", gone.id);
    EXPECT_TRUE(outcome.end_session);
    EXPECT_TRUE(outcome.dirty);
    // Nothing changed since: no repaint and no session ending.
    EXPECT_FALSE(mirror.synchronise(document, selection, "", gone.id).dirty);
}

// Local edits change the mirror at once but are not written to the document, so the next
// synchronise discards them.
TEST(ConnectionMirrorTest, OptimisticEditsAreReplacedByTheDocumentView) {
    Document document;
    ConnectionMirror mirror;
    std::optional<ConnectionId> selection;
    auto stored = test::profile("Box");
    stored.favorite = true;
    stored.presence = actions::Presence::Online;
    stored.last_used = "3d ago";
    ASSERT_TRUE(upsert_profile(document, stored).has_value());
    mirror.synchronise(document, selection, "", std::nullopt);

    // Saving the form keeps the mirror's favourite, presence and last use.
    auto built = test::profile("Renamed");
    built.id = stored.id;
    // save keeps the mirror's stored favourite, presence and last use for an existing id, and
    // returns the upsert action built from the form.
    const actions::UpsertConnection upsert = mirror.save(built);
    EXPECT_EQ(upsert.name, "Renamed");
    ASSERT_EQ(mirror.profiles().size(), 1u);
    EXPECT_TRUE(mirror.profiles()[0].favorite);
    EXPECT_EQ(mirror.profiles()[0].last_used, "3d ago");

    // A new profile is appended.
    mirror.save(test::profile("New"));
    EXPECT_EQ(mirror.profiles().size(), 2u);

    const auto toggled = mirror.toggle_favorite(stored.id);
    ASSERT_TRUE(toggled.has_value());
    EXPECT_FALSE(toggled->favorite);
    // Toggling an unknown id returns nothing. The second remove of the same id returns false.
    EXPECT_FALSE(mirror.toggle_favorite(support::Uuid::new_v4()).has_value());
    EXPECT_TRUE(mirror.set_last_used(stored.id, "just now"));
    EXPECT_TRUE(mirror.remove(upsert.id));
    EXPECT_FALSE(mirror.remove(upsert.id));
    EXPECT_EQ(mirror.profiles().size(), 1u);

    // The document never saw these edits: the next synchronisation restores its view.
    EXPECT_TRUE(mirror.synchronise(document, selection, "", std::nullopt).dirty);
    EXPECT_EQ(mirror.profiles(), std::vector<ConnectionProfile>{stored});
}

} // namespace
} // namespace remote::doc
