/*
 * Checks convergence by fuzzing. Three replicas share a starting state, make seeded random
 * committed edits for ten rounds, and trade shuffled partial sets of changes between rounds. They
 * then trade everything and must end with nothing waiting, equal heads and equal dumps. collect
 * finds reachable maps and texts so that random_edit can aim at nested objects, and random_edit
 * picks an edit kind from a roll out of 100.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/doc/Document.h"
#include "platform/doc/SpliceText.h"
#include "platform/doc/DocDump.h"

namespace {

using namespace pemu_ui::doc;

// Few keys, so concurrent writes and deletes often hit the same key.
constexpr const char* kKeys[] = {"a", "b", "c", "name", "port"};
// Words include the empty string, a two-byte scalar and an emoji, so splices exercise scalar
// counting.
constexpr const char* kWords[] = {"", "x", "añ", "box", "😀z", "hello"};

/// Objects reachable from the root, so edits can target nested maps and texts.
void collect(const Document& d, const ObjId& map, std::vector<ObjId>& maps,
             std::vector<ObjId>& texts) {
    // The root goes in first, so maps is never empty and pick(maps.size()) always has a range.
    maps.push_back(map);
    const auto keys = d.keys(map);
    for (const auto& key : *keys) {
        const auto value = **d.get(map, key);
        if (const auto* object = std::get_if<ObjectRef>(&value)) {
            if (object->type == ObjType::Map) {
                collect(d, object->id, maps, texts);
            } else {
                texts.push_back(object->id);
            }
        }
    }
}

void random_edit(Document& d, std::mt19937& rng) {
    std::vector<ObjId> maps;
    std::vector<ObjId> texts;
    collect(d, ObjId::root(), maps, texts);
    // Uniform in 0..n-1; callers pass n of at least 1.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const ObjId map = maps[pick(maps.size())];
    const char* key = kKeys[pick(std::size(kKeys))];
    // Text edits dominate so that replicas often splice the same text at the same place.
    const std::size_t roll = pick(100);
    // With no texts, rolls under 55 fall through to the integer put, so that branch then covers
    // rolls 0 to 69.
    if (!texts.empty() && roll < 55) {
        const ObjId text = texts[pick(texts.size())];
        const std::size_t length = *d.text_length(text);
        // at may equal length (append), and remove is clamped so at + remove never passes the end:
        // with length 5 and at 4, a draw of 2 removes only 1.
        const std::size_t at = pick(length + 1);
        const std::size_t remove = std::min<std::size_t>(pick(3), length - at);
        // Two draws in three splice directly; the third replaces the whole text through the
        // diffing helper.
        if (pick(3) != 0) {
            ASSERT_TRUE(d.splice_text(text, at, remove, kWords[pick(std::size(kWords))]));
        } else {
            ASSERT_TRUE(splice_text_diffed(d, text, kWords[pick(std::size(kWords))]));
        }
    } else if (roll < 70) {
        ASSERT_TRUE(d.put(map, key, std::int64_t(pick(100))));
    } else if (roll < 80) {
        ASSERT_TRUE(d.put(map, key, std::string(kWords[pick(std::size(kWords))])));
    } else if (roll < 90) {
        ASSERT_TRUE(d.delete_key(map, key));
    } else if (roll < 95) {
        // A new object replaces whatever the key held, possibly a text another replica is editing.
        ASSERT_TRUE(d.put_object(map, key, ObjType::Map));
    } else {
        ASSERT_TRUE(d.put_object(map, key, ObjType::Text));
    }
}

TEST(Convergence, ThreeReplicasWithRandomConcurrentEditsEndEqual) {
    constexpr int kSeeds = 40;
    constexpr int kRounds = 10;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(static_cast<unsigned>(seed));
        std::vector<Document> replicas;
        for (int r = 0; r < 3; ++r) {
            // Each replica gets its own random actor id.
            replicas.emplace_back(support::Uuid::new_v4());
        }
        // A shared starting point, as when a document is first synchronised to two devices.
        auto name = *replicas[0].put_object(ObjId::root(), "title", ObjType::Text);
        ASSERT_TRUE(replicas[0].splice_text(name, 0, 0, "hello"));
        auto map = *replicas[0].put_object(ObjId::root(), "conn", ObjType::Map);
        ASSERT_TRUE(replicas[0].put_object(map, "note", ObjType::Text));
        ASSERT_TRUE(replicas[0].commit());
        for (std::size_t r = 1; r < replicas.size(); ++r) {
            // Replicas 1 and 2 take replica 0's whole log, so all three start at the same version.
            ASSERT_TRUE(replicas[r].apply_changes(replicas[0].changes()));
        }
        for (int round = 0; round < kRounds; ++round) {
            for (auto& replica : replicas) {
                const int changes = std::uniform_int_distribution<int>(0, 3)(rng);
                for (int c = 0; c < changes; ++c) {
                    const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
                    for (int e = 0; e < edits; ++e) {
                        random_edit(replica, rng);
                    }
                    ASSERT_TRUE(replica.commit());
                }
            }
            // Partial exchange: each replica receives a shuffled subset of another's changes,
            // so changes often arrive before their dependencies.
            for (std::size_t to = 0; to < replicas.size(); ++to) {
                // With three replicas the source equals the target exactly when round % 3 == 2, so
                // rounds 2, 5 and 8 have no partial exchange.
                const std::size_t from = (to + 1 + round) % replicas.size();
                if (from == to) {
                    continue;
                }
                auto missing = replicas[from].changes_after(replicas[to].version());
                std::shuffle(missing.begin(), missing.end(), rng);
                // Keeps half, rounded down, plus one on odd rounds: 5 missing keeps 2 on even
                // rounds and 3 on odd. The min stops an odd round from growing an empty list to
                // one.
                missing.resize(std::min(missing.size(), missing.size() / 2 + (round % 2)));
                auto applied = replicas[to].apply_changes(missing);
                ASSERT_TRUE(applied) << applied.error();
            }
        }
        // Full exchange, each in a different shuffled order.
        for (std::size_t to = 0; to < replicas.size(); ++to) {
            // Versions are read before anything is applied, so the same change can be gathered
            // from both other replicas; apply_changes must ignore the duplicate.
            std::vector<Change> all;
            for (std::size_t from = 0; from < replicas.size(); ++from) {
                if (from != to) {
                    auto missing = replicas[from].changes_after(replicas[to].version());
                    all.insert(all.end(), missing.begin(), missing.end());
                }
            }
            std::shuffle(all.begin(), all.end(), rng);
            auto applied = replicas[to].apply_changes(all);
            ASSERT_TRUE(applied) << applied.error();
        }
        for (const auto& replica : replicas) {
            EXPECT_EQ(replica.waiting_count(), 0u);
            // Equal heads show every replica holds the same set of changes, not only the same
            // visible content.
            EXPECT_EQ(replica.heads(), replicas[0].heads());
            EXPECT_EQ(doc_test::dump(replica), doc_test::dump(replicas[0]));
        }
    }
}

} // namespace
