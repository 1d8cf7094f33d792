/*
 * Unit tests for Document and splice_text_diffed. They cover scalars and sorted keys in maps,
 * nesting, and refused edits that leave the document unchanged. Splices count Unicode scalar
 * values, diffed splices write only the changed scalars, and commits take the current heads as
 * dependencies. Further tests cover concurrent conflicts in maps, texts and counters, out-of-order
 * delivery, size limits, rollback, and a malformed foreign change refused whole. actor builds
 * fixed ids so the winner of a conflict is known in advance.
 */
#include <gtest/gtest.h>

#include "platform/doc/Document.h"
#include "platform/doc/SpliceText.h"
#include "platform/doc/DocDump.h"

namespace {

using namespace pemu_ui::doc;
using doc_test::count_ops;
using doc_test::dump;

// Ids differ only in their last byte; the conflict tests rely on actor(2) ordering above actor(1).
ActorId actor(std::uint8_t n) {
    support::Uuid::Bytes bytes{};
    bytes[15] = n;
    return ActorId(bytes);
}

// Empty for an unknown object, a missing key, or a key holding an object rather than a scalar.
std::optional<ScalarValue> scalar_at(const Document& d, const ObjId& map, std::string_view key) {
    auto value = d.get(map, key);
    if (!value || !*value) {
        return std::nullopt;
    }
    if (const auto* s = std::get_if<ScalarValue>(&**value)) {
        return *s;
    }
    return std::nullopt;
}

TEST(Document, MapHoldsEveryScalarTypeAndListsKeysInAscendingOrder) {
    Document d(actor(1));
    const ObjId root = ObjId::root();
    // Inserted out of key order, so the sorted listing below shows ordering by key rather than by
    // insertion.
    const std::vector<std::pair<std::string, ScalarValue>> values = {
        {"b-string", std::string("host")},  {"a-int", std::int64_t{-22}},
        {"d-uint", std::uint64_t{1} << 63}, {"c-float", 22.9},
        {"f-bool", true},                   {"e-time", Timestamp{1700000000000}},
        {"h-counter", Counter{5}},          {"g-null", Null{}},
    };
    for (const auto& [key, value] : values) {
        ASSERT_TRUE(d.put(root, key, value));
    }
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        EXPECT_EQ(scalar_at(d, root, key), value);
    }
    EXPECT_EQ(*d.keys(root), (std::vector<std::string>{"a-int", "b-string", "c-float", "d-uint",
                                                        "e-time", "f-bool", "g-null",
                                                        "h-counter"}));
    ASSERT_TRUE(d.delete_key(root, "c-float"));
    EXPECT_FALSE(d.get(root, "c-float")->has_value());
    // Deleting an absent key still succeeds and changes nothing.
    EXPECT_TRUE(d.delete_key(root, "never-there")) << "a missing key is not an error";
    EXPECT_EQ(d.keys(root)->size(), values.size() - 1);
}

TEST(Document, ObjectsNestAndWrongTargetsFailWithoutChangingAnything) {
    Document d(actor(1));
    auto connections = d.put_object(ObjId::root(), "connections", ObjType::Map);
    ASSERT_TRUE(connections);
    auto name = d.put_object(*connections, "name", ObjType::Text);
    ASSERT_TRUE(name);
    ASSERT_TRUE(d.splice_text(*name, 0, 0, "box"));

    auto held = d.get(ObjId::root(), "connections");
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(std::get<ObjectRef>(**held), (ObjectRef{*connections, ObjType::Map}));
    EXPECT_EQ(d.object_type(*name), ObjType::Text);

    // Every refused call below must leave this rendering untouched.
    const std::string before = dump(d);
    EXPECT_FALSE(d.put(*name, "k", std::int64_t{1})) << "a text is not a map";
    EXPECT_FALSE(d.text(*connections)) << "a map is not a text";
    EXPECT_FALSE(d.get(ObjId{OpId{999, actor(9)}}, "k")) << "unknown object";
    // The text "box" has 3 scalars, so removing 2 from position 2 runs one past the end, and
    // position 4 is past the end.
    EXPECT_FALSE(d.splice_text(*name, 2, 2, "")) << "range past the end";
    EXPECT_FALSE(d.splice_text(*name, 4, 0, "x")) << "position past the end";
    // A lone lead byte with no continuation is incomplete UTF-8.
    EXPECT_FALSE(d.splice_text(*name, 0, 0, "\xC3")) << "invalid UTF-8";
    EXPECT_FALSE(d.put(ObjId::root(), "k", std::string("\xFF"))) << "invalid UTF-8 string";
    EXPECT_FALSE(d.increment(ObjId::root(), "connections", 1)) << "not a counter";
    EXPECT_EQ(dump(d), before);
}

TEST(Document, SplicesCountUnicodeScalarValues) {
    Document d(actor(1));
    auto text = *d.put_object(ObjId::root(), "t", ObjType::Text);
    // Four scalars in eight bytes (1 + 2 + 4 + 1). Removing 2 at position 1 drops "ñ" and "😀",
    // giving "aÜb"; then "!" is appended at position 3 and "a" is removed.
    ASSERT_TRUE(d.splice_text(text, 0, 0, "añ😀b"));
    EXPECT_EQ(*d.text_length(text), 4u);
    ASSERT_TRUE(d.splice_text(text, 1, 2, "Ü"));
    EXPECT_EQ(*d.text(text), "aÜb");
    ASSERT_TRUE(d.splice_text(text, 3, 0, "!"));
    ASSERT_TRUE(d.splice_text(text, 0, 1, ""));
    EXPECT_EQ(*d.text(text), "Üb!");
}

struct DiffCase {
    const char* name;
    const char* before;
    const char* after;
    std::size_t removes;
    std::size_t inserts;
};

// Counts are in scalars after the shared prefix and suffix: "hello" to "help" keeps "hel", removes
// "lo" (2) and inserts "p" (1); "middle replaced" inserts "there " (6).
constexpr DiffCase kDiffCases[] = {
    {"equal writes nothing", "office", "office", 0, 0},
    {"append", "office", "office-2", 0, 2},
    {"prepend", "box", "my box", 0, 3},
    {"middle replaced", "hello world", "hello there world", 0, 6},
    {"shorten at end", "hello", "help", 2, 1},
    {"multibyte kept as one scalar", "añb", "aüb", 1, 1},
    {"emoji swapped", "x😀y", "x😃y", 1, 1},
    {"to empty", "abc", "", 3, 0},
    {"from empty", "", "abc", 0, 3},
    {"repeated letters", "aaa", "aaaa", 0, 1},
};

TEST(SpliceTextDiffed, WritesOnlyTheDifference) {
    for (const auto& c : kDiffCases) {
        SCOPED_TRACE(c.name);
        Document d(actor(1));
        auto text = *d.put_object(ObjId::root(), "t", ObjType::Text);
        ASSERT_TRUE(splice_text_diffed(d, text, c.before));
        ASSERT_TRUE(d.commit());
        // Log length after the first text, so the second splice's change can be isolated.
        const std::size_t log_size = d.changes().size();
        ASSERT_TRUE(splice_text_diffed(d, text, c.after));
        ASSERT_TRUE(d.commit());
        EXPECT_EQ(*d.text(text), c.after);
        if (c.removes + c.inserts == 0) {
            // The diff writes no op, and committing with nothing pending adds no change.
            EXPECT_EQ(d.changes().size(), log_size) << "an equal text makes no change";
            continue;
        }
        ASSERT_EQ(d.changes().size(), log_size + 1);
        EXPECT_EQ(count_ops(d.changes().back(), OpAction::Remove), c.removes);
        EXPECT_EQ(count_ops(d.changes().back(), OpAction::Insert), c.inserts);
    }
}

TEST(SpliceTextDiffed, RefusesWhatIsNotAText) {
    Document d(actor(1));
    auto map = *d.put_object(ObjId::root(), "m", ObjType::Map);
    EXPECT_FALSE(splice_text_diffed(d, map, "x"));
    auto text = *d.put_object(ObjId::root(), "t", ObjType::Text);
    // An overlong encoding is invalid UTF-8, so the text stays empty.
    EXPECT_FALSE(splice_text_diffed(d, text, "\xC0\x80"));
    EXPECT_EQ(*d.text(text), "");
}

TEST(Document, CommitGroupsLocalEditsIntoOneChangeWithHeadsAsDependencies) {
    Document a(actor(1));
    EXPECT_TRUE(a.heads().empty());
    // Committing with nothing pending succeeds and adds nothing to the log.
    EXPECT_TRUE(a.commit()) << "committing nothing is fine";
    EXPECT_TRUE(a.changes().empty());

    ASSERT_TRUE(a.put(ObjId::root(), "host", std::string("h")));
    ASSERT_TRUE(a.put(ObjId::root(), "port", std::int64_t{22}));
    EXPECT_TRUE(a.has_pending());
    ASSERT_TRUE(a.commit());
    ASSERT_EQ(a.changes().size(), 1u);
    const Change& first = a.changes().back();
    EXPECT_EQ(first.id(), (ChangeId{actor(1), 1}));
    EXPECT_EQ(count_ops(first, OpAction::Put), 2u);
    EXPECT_TRUE(first.deps.empty());
    EXPECT_EQ(a.heads(), (std::vector<ChangeId>{{actor(1), 1}}));

    Document b(actor(2));
    ASSERT_TRUE(b.apply_changes(a.changes()));
    ASSERT_TRUE(b.put(ObjId::root(), "user", std::string("u")));
    ASSERT_TRUE(b.commit());
    ASSERT_TRUE(a.put(ObjId::root(), "user", std::string("v")));
    ASSERT_TRUE(a.commit());
    // Concurrent changes: both are heads once exchanged.
    ASSERT_TRUE(a.apply_changes(b.changes_after(a.version())));
    ASSERT_TRUE(b.apply_changes(a.changes_after(b.version())));
    // Heads are listed in id order, actor 1 before actor 2.
    const std::vector<ChangeId> both = {{actor(1), 2}, {actor(2), 1}};
    EXPECT_EQ(a.heads(), both);
    EXPECT_EQ(b.heads(), both);
    ASSERT_TRUE(a.put(ObjId::root(), "x", true));
    ASSERT_TRUE(a.commit());
    // A new change depends on every current head and then becomes the only head.
    EXPECT_EQ(a.changes().back().deps, both);
    EXPECT_EQ(a.heads(), (std::vector<ChangeId>{{actor(1), 3}}));
}

TEST(Document, ConcurrentWritesKeepTheGreatestIdAndDeletesRemoveOnlyWhatTheySaw) {
    Document a(actor(1));
    Document b(actor(2));
    ASSERT_TRUE(a.put(ObjId::root(), "k", std::string("base")));
    ASSERT_TRUE(a.commit());
    ASSERT_TRUE(b.apply_changes(a.changes()));

    // Same counter on both sides: actor 2 has the greater id and wins everywhere.
    ASSERT_TRUE(a.put(ObjId::root(), "k", std::string("from a")));
    ASSERT_TRUE(b.put(ObjId::root(), "k", std::string("from b")));
    // a deletes "gone" it saw; b concurrently writes "gone" anew, which survives.
    ASSERT_TRUE(a.put(ObjId::root(), "gone", std::int64_t{1}));
    ASSERT_TRUE(a.commit());
    ASSERT_TRUE(b.commit());
    ASSERT_TRUE(b.apply_changes(a.changes()));
    ASSERT_TRUE(a.apply_changes(b.changes()));
    ASSERT_TRUE(a.delete_key(ObjId::root(), "gone"));
    ASSERT_TRUE(a.commit());
    ASSERT_TRUE(b.put(ObjId::root(), "gone", std::int64_t{2}));
    ASSERT_TRUE(b.commit());
    ASSERT_TRUE(b.apply_changes(a.changes()));
    ASSERT_TRUE(a.apply_changes(b.changes()));

    EXPECT_EQ(scalar_at(a, ObjId::root(), "k"), ScalarValue{std::string("from b")});
    // The losing write stays readable through get_all, beside the winner.
    EXPECT_EQ(a.get_all(ObjId::root(), "k")->size(), 2u) << "the conflict stays visible";
    EXPECT_EQ(scalar_at(a, ObjId::root(), "gone"), ScalarValue{std::int64_t{2}});
    EXPECT_EQ(dump(a), dump(b));
}

TEST(Document, ConcurrentTextInsertsAtOnePlaceInterleaveTheSameEverywhere) {
    Document a(actor(1));
    auto text = *a.put_object(ObjId::root(), "t", ObjType::Text);
    ASSERT_TRUE(a.splice_text(text, 0, 0, "ac"));
    ASSERT_TRUE(a.commit());
    Document b(actor(2));
    ASSERT_TRUE(b.apply_changes(a.changes()));
    ASSERT_TRUE(a.splice_text(text, 1, 0, "XY"));
    ASSERT_TRUE(b.splice_text(text, 1, 1, "12"));  // also removes "c"
    ASSERT_TRUE(a.commit());
    ASSERT_TRUE(b.commit());
    ASSERT_TRUE(a.apply_changes(b.changes()));
    ASSERT_TRUE(b.apply_changes(a.changes()));
    EXPECT_EQ(*a.text(text), *b.text(text));
    // Each side's run stays together; the greater actor's run comes first.
    EXPECT_EQ(*a.text(text), "a12XY");
}

TEST(Document, CountersAddConcurrentIncrements) {
    Document a(actor(1));
    ASSERT_TRUE(a.put(ObjId::root(), "n", Counter{10}));
    ASSERT_TRUE(a.commit());
    Document b(actor(2));
    ASSERT_TRUE(b.apply_changes(a.changes()));
    ASSERT_TRUE(a.increment(ObjId::root(), "n", 5));
    ASSERT_TRUE(b.increment(ObjId::root(), "n", -3));
    ASSERT_TRUE(a.commit());
    ASSERT_TRUE(b.commit());
    ASSERT_TRUE(a.apply_changes(b.changes()));
    ASSERT_TRUE(b.apply_changes(a.changes()));
    // Both increments apply: 10 + 5 - 3 = 12.
    EXPECT_EQ(scalar_at(a, ObjId::root(), "n"), ScalarValue{Counter{12}});
    EXPECT_EQ(dump(a), dump(b));
}

TEST(Document, ChangesWaitForTheirDependenciesAndDuplicatesAreIgnored) {
    Document a(actor(1));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(a.put(ObjId::root(), "n", std::int64_t{i}));
        ASSERT_TRUE(a.commit());
    }
    const auto& log = a.changes();
    Document b(actor(2));
    // Change 3 depends on change 2, which depends on change 1, so both wait and the key stays
    // unset until change 1 arrives.
    ASSERT_TRUE(b.apply_changes(std::span(&log[2], 1)));
    ASSERT_TRUE(b.apply_changes(std::span(&log[1], 1)));
    EXPECT_EQ(b.waiting_count(), 2u);
    EXPECT_FALSE(b.get(ObjId::root(), "n")->has_value());
    ASSERT_TRUE(b.apply_changes(std::span(&log[0], 1)));
    EXPECT_EQ(b.waiting_count(), 0u);
    // Reapplying the whole log adds nothing; duplicates are ignored.
    ASSERT_TRUE(b.apply_changes(log));
    EXPECT_EQ(b.changes().size(), 3u);
    EXPECT_EQ(dump(a), dump(b));
}

TEST(Document, ApplyingForeignChangesCommitsThePendingLocalChangeFirst) {
    Document a(actor(1));
    ASSERT_TRUE(a.put(ObjId::root(), "x", std::int64_t{1}));
    ASSERT_TRUE(a.commit());
    Document b(actor(2));
    ASSERT_TRUE(b.put(ObjId::root(), "y", std::int64_t{2}));
    // b's uncommitted put is committed before a's change is applied, so it is first in b's log
    // with no dependencies.
    ASSERT_TRUE(b.apply_changes(a.changes()));
    EXPECT_FALSE(b.has_pending());
    ASSERT_EQ(b.changes().size(), 2u);
    EXPECT_TRUE(b.changes()[0].deps.empty()) << "the local change did not see a's change";
}

TEST(Document, StringsAreLimitedAndHugeEditsSplitIntoSeveralChanges) {
    Document d(actor(1));
    // Exactly kMaxStringBytes is accepted and one more is refused; the same limit applies to keys.
    EXPECT_TRUE(d.put(ObjId::root(), "s", std::string(kMaxStringBytes, 'a')));
    EXPECT_FALSE(d.put(ObjId::root(), "s", std::string(kMaxStringBytes + 1, 'a')));
    EXPECT_FALSE(d.put(ObjId::root(), std::string(kMaxStringBytes + 1, 'k'), Null{}));
    ASSERT_TRUE(d.commit());

    auto text = *d.put_object(ObjId::root(), "t", ObjType::Text);
    // More than twice kMaxPendingOps scalars, so the insert cannot fit in fewer than three
    // changes.
    const std::string big(2 * kMaxPendingOps + 10, 'x');
    ASSERT_TRUE(d.splice_text(text, 0, 0, big));
    ASSERT_TRUE(d.commit());
    ASSERT_EQ(d.changes().size(), 4u) << "one put, then the edit in three changes";
    Document copy(actor(2));
    ASSERT_TRUE(copy.apply_changes(d.changes()));
    EXPECT_EQ(*copy.text(text), big);
}

TEST(Document, RollbackRestoresTheLastCommittedState) {
    Document d(actor(1));
    auto text = *d.put_object(ObjId::root(), "t", ObjType::Text);
    ASSERT_TRUE(d.splice_text(text, 0, 0, "keep"));
    ASSERT_TRUE(d.commit());
    const std::string committed = dump(d);
    ASSERT_TRUE(d.splice_text(text, 1, 2, "XYZ"));
    ASSERT_TRUE(d.put_object(ObjId::root(), "m", ObjType::Map));
    ASSERT_TRUE(d.put(ObjId::root(), "t", std::int64_t{1}));
    // Drops the splice, the new map and the overwrite together.
    d.rollback();
    EXPECT_FALSE(d.has_pending());
    EXPECT_EQ(dump(d), committed);
    // Later edits reuse no id of the discarded ones and replicate cleanly.
    ASSERT_TRUE(d.splice_text(text, 4, 0, "!"));
    ASSERT_TRUE(d.commit());
    Document copy(actor(2));
    ASSERT_TRUE(copy.apply_changes(d.changes()));
    EXPECT_EQ(dump(copy), dump(d));
    EXPECT_EQ(*d.text(text), "keep!");
}

TEST(Document, AMalformedForeignChangeIsDroppedWithoutATrace) {
    Document a(actor(1));
    ASSERT_TRUE(a.put(ObjId::root(), "ok", std::int64_t{1}));
    ASSERT_TRUE(a.commit());
    // The first op is valid and the second targets an unknown map; the whole change must be
    // refused, the first op's write included.
    Change bad;
    bad.actor = actor(3);
    bad.seq = 1;
    bad.start_op = 10;
    Op good_op;
    good_op.action = OpAction::Put;
    good_op.key = "written-first";
    good_op.value = std::int64_t{5};
    Op bad_op;
    bad_op.action = OpAction::Put;
    bad_op.obj = ObjId{OpId{77, actor(9)}};  // no such map
    bad_op.key = "k";
    bad.ops = {good_op, bad_op};
    const std::string before = dump(a);
    EXPECT_FALSE(a.apply_changes(std::span(&bad, 1)));
    EXPECT_EQ(dump(a), before);
    EXPECT_EQ(a.changes().size(), 1u);
    // The document stays usable for local edits after refusing the change.
    ASSERT_TRUE(a.put(ObjId::root(), "after", std::int64_t{2}));
    EXPECT_TRUE(a.commit());
}

} // namespace
