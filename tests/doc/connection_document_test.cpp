/*
 * Tests how connection profiles are stored in a replicated Document by upsert_profile,
 * apply_action and read_profiles. Each test writes profiles either through those functions or
 * directly through put, put_object, delete_key and splice_text. It then checks what read_profiles
 * returns, which keys the connection maps hold and how many changes a commit logs. The replica
 * tests pair two Documents, edit each one on its own, and merge them with test::exchange. Both
 * sides must then read the same list, and the fixed actor ids decide whose concurrent objects win.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "DocTestSupport.h"
#include "doc/ConnectionDocument.h"
#include "platform/doc/SpliceText.h"

namespace remote::doc {
namespace {

using actions::AuthMethod;
using actions::ConnectionKind;
using actions::ConnectionProfile;
using actions::Presence;
using pemu_ui::doc::Document;
using pemu_ui::doc::ObjectRef;
using pemu_ui::doc::ObjId;
using pemu_ui::doc::ObjType;
using pemu_ui::doc::ScalarValue;

// Returns the object under the root key "connections". Document::get yields two layers of
// optional: the outer one is whether the lookup worked, the inner one whether the key holds a
// value.
ObjId connections_of(const Document& document) {
    auto value = document.get(ObjId::root(), "connections");
    EXPECT_TRUE(value && value->has_value());
    return std::get<ObjectRef>(**value).id;
}

// Looks the connection up only under the canonical text id.to_string(). A connection stored under
// braces, urn or upper-case keys is not reached by this helper, so tests of those forms navigate
// by hand.
ObjId connection_of(const Document& document, const actions::ConnectionId& id) {
    auto value = document.get(connections_of(document), id.to_string());
    EXPECT_TRUE(value && value->has_value());
    return std::get<ObjectRef>(**value).id;
}

// Checks a full round trip through upsert_profile and how each field is stored: the port as an
// int64 scalar, the kind, auth and presence as their display texts, and the name as a Text object.
TEST(ConnectionDocumentTest, UpsertWritesTheLayoutAndReadsBack) {
    Document document;
    ConnectionProfile p = test::profile("Build Box");
    p.port = 2222;
    p.user = "admin";
    p.auth = AuthMethod::PublicKey;
    p.group = "lab";
    p.favorite = true;
    p.presence = Presence::Online;
    p.last_used = "12m ago";
    // upsert_profile writes every field of p, including favorite, presence and last_used, because
    // the read-back below must equal p as a whole.
    ASSERT_TRUE(upsert_profile(document, p).has_value());
    ASSERT_TRUE(document.commit().has_value());

    EXPECT_EQ(read_profiles(document), std::vector<ConnectionProfile>{p});
    // Keys are written in layout order, name first and favorite last.
    EXPECT_EQ(test::map_op_keys(document, 0),
              (std::vector<std::string>{"connections", p.id.to_string(), "name", "host", "port", "user",
                                        "kind", "auth", "last_used", "presence", "group", "favorite"}));
    const ObjId map = connection_of(document, p.id);
    EXPECT_EQ(std::get<ScalarValue>(**document.get(map, "port")), ScalarValue(std::int64_t{2222}));
    EXPECT_EQ(std::get<ScalarValue>(**document.get(map, "kind")), ScalarValue(std::string("SSH")));
    EXPECT_EQ(std::get<ScalarValue>(**document.get(map, "auth")), ScalarValue(std::string("Public key")));
    EXPECT_EQ(std::get<ScalarValue>(**document.get(map, "presence")), ScalarValue(std::string("online")));
    // The name is a Text object rather than a string scalar, which is what lets RenameConnection
    // splice characters instead of replacing the value.
    EXPECT_EQ(std::get<ObjectRef>(**document.get(map, "name")).type, ObjType::Text);
}

// An upsert is compared field by field against what is stored. Only differing fields are put, so
// repeating an identical save adds no change to the log.
TEST(ConnectionDocumentTest, SavingAnUnchangedProfileWritesNothing) {
    Document document;
    const ConnectionProfile p = test::profile("Box");
    ASSERT_TRUE(apply_action(document, actions::upsert_of(p)).has_value());
    ASSERT_TRUE(document.commit().has_value());
    // The change count after the first commit is the baseline that the later checks compare
    // against.
    const std::size_t logged = document.changes().size();

    ASSERT_TRUE(apply_action(document, actions::upsert_of(p)).has_value());
    // The repeated identical upsert must queue nothing. The commit that follows then adds no
    // change, which the next assertion confirms.
    EXPECT_FALSE(document.has_pending());
    ASSERT_TRUE(document.commit().has_value());
    EXPECT_EQ(document.changes().size(), logged);

    // Changing one field puts exactly that scalar.
    auto moved = actions::upsert_of(p);
    moved.host = "other.lab";
    ASSERT_TRUE(apply_action(document, moved).has_value());
    ASSERT_TRUE(document.commit().has_value());
    // map_op_keys is given the baseline index, so it lists only the map keys touched since then:
    // just "host".
    EXPECT_EQ(test::map_op_keys(document, logged), std::vector<std::string>{"host"});
}

TEST(ConnectionDocumentTest, PictureSettingIsStoredOnlyWhenNotTheDefault) {
    using actions::PictureQuality;
    using Change = std::optional<std::optional<PictureQuality>>;
    // Change has three states: an empty outer optional keeps whatever is stored, an empty inner
    // optional clears back to the default, and a value sets it.
    const Change keep;
    const Change clear{std::optional<PictureQuality>{}};
    const auto set = [](PictureQuality q) { return Change{std::optional<PictureQuality>{q}}; };
    // Each step applies an upsert carrying `change` to what the steps before left, and expects
    // the profile's setting and the text under "picture" (none: no key).
    struct Step {
        const char* name;
        Change change;
        PictureQuality expected;
        const char* stored;
    };
    // The steps run in order on one document. For example, "null clears" follows "set lossless"
    // and removes the key, so the profile reads Balanced. "balanced removes the key" shows that
    // setting the default explicitly also stores no key.
    const Step kSteps[] = {
        {"new, no member", keep, PictureQuality::Balanced, nullptr},
        {"set low", set(PictureQuality::Low), PictureQuality::Low, "low"},
        {"missing keeps", keep, PictureQuality::Low, "low"},
        {"set lossless", set(PictureQuality::Lossless), PictureQuality::Lossless, "lossless"},
        {"null clears", clear, PictureQuality::Balanced, nullptr},
        {"set low again", set(PictureQuality::Low), PictureQuality::Low, "low"},
        {"balanced removes the key", set(PictureQuality::Balanced), PictureQuality::Balanced, nullptr},
    };
    Document document;
    ConnectionProfile p = test::profile("Desk");
    p.kind = ConnectionKind::Vnc;
    p.port = 5900;
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        auto upsert = actions::upsert_of(p);
        upsert.picture = step.change;
        ASSERT_TRUE(apply_action(document, upsert).has_value());
        ASSERT_TRUE(document.commit().has_value());
        const auto profiles = read_profiles(document);
        ASSERT_EQ(profiles.size(), 1u);
        EXPECT_EQ(profiles[0].picture, step.expected);
        // If the key is absent, the outer optional still holds a value and the inner one is empty.
        // That is the case checked when stored is nullptr.
        const auto held = document.get(connection_of(document, p.id), "picture");
        ASSERT_TRUE(held.has_value());
        if (step.stored == nullptr) {
            EXPECT_FALSE(held->has_value());
        } else {
            ASSERT_TRUE(held->has_value());
            EXPECT_EQ(std::get<ScalarValue>(**held), ScalarValue(std::string(step.stored)));
        }
    }

    // The setting is part of a profile's equality, and an unknown stored text reads as the default.
    ConnectionProfile low = p;
    low.picture = PictureQuality::Low;
    EXPECT_NE(low, p);
    // The unknown text is written with a direct put that bypasses the action, since an upsert
    // could only store a valid setting.
    ASSERT_TRUE(document.put(connection_of(document, p.id), "picture", std::string("sharpest")).has_value());
    ASSERT_TRUE(document.commit().has_value());
    EXPECT_EQ(read_profiles(document).at(0).picture, PictureQuality::Balanced);
}

// An upsert action edits the name, kind and port of an existing connection but leaves its stored
// favorite, presence and last use as they were.
TEST(ConnectionDocumentTest, UpsertKeepsStoredFavoritePresenceAndLastUse) {
    Document document;
    ConnectionProfile p = test::profile("Box");
    p.favorite = true;
    p.presence = Presence::Offline;
    p.last_used = "2h ago";
    // upsert_profile stores favorite true, Offline and "2h ago" first, so the action below has
    // stored values to keep.
    ASSERT_TRUE(upsert_profile(document, p).has_value());

    auto edit = actions::upsert_of(p);
    edit.name = "Box 2";
    edit.kind = ConnectionKind::Vnc;
    edit.port = 5901;
    ASSERT_TRUE(apply_action(document, edit).has_value());
    const auto read = read_profiles(document);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, "Box 2");
    EXPECT_EQ(read[0].kind, ConnectionKind::Vnc);
    EXPECT_EQ(read[0].port, 5901);
    EXPECT_TRUE(read[0].favorite);
    EXPECT_EQ(read[0].presence, Presence::Offline);
    EXPECT_EQ(read[0].last_used, "2h ago");

    // A new connection starts with the defaults.
    const auto fresh = actions::upsert_of(test::profile("New"));
    ASSERT_TRUE(apply_action(document, fresh).has_value());
    const auto after = read_profiles(document);
    ASSERT_EQ(after.size(), 2u);
    const auto stored =
        std::find_if(after.begin(), after.end(), [&](const auto& q) { return q.id == fresh.id; });
    ASSERT_NE(stored, after.end());
    EXPECT_FALSE(stored->favorite);
    EXPECT_EQ(stored->presence, Presence::Unknown);
    EXPECT_EQ(stored->last_used, "Never");
}

// A "connections" key holding a plain string is treated as holding no connections. Only an upsert
// replaces it with a map.
TEST(ConnectionDocumentTest, ConnectionsOfTheWrongTypeReadAsNoneAndAreReplacedByUpsert) {
    Document document;
    ASSERT_TRUE(document.put(ObjId::root(), "connections", std::string("oops")).has_value());
    ASSERT_TRUE(document.put(ObjId::root(), "theme", std::string("dark")).has_value());
    ASSERT_TRUE(document.commit().has_value());
    // read_profiles returns an empty list here instead of failing on the wrong type.
    EXPECT_TRUE(read_profiles(document).empty());
    // Reading and the edits that never create anything leave the document alone.
    const auto id = support::Uuid::new_v4();
    // Rename, favourite and delete all target an id that is nowhere in the document. Each still
    // succeeds, and none may create the connections map or the connection.
    ASSERT_TRUE(apply_action(document, actions::RenameConnection{id, "x"}).has_value());
    ASSERT_TRUE(apply_action(document, actions::SetFavorite{id, true}).has_value());
    ASSERT_TRUE(apply_action(document, actions::DeleteConnection{id}).has_value());
    // No pending operations means none of the three edits touched the document.
    EXPECT_FALSE(document.has_pending());

    const ConnectionProfile p = test::profile("Box");
    // This upsert has to put a new "connections" map over the string before it can add the
    // profile.
    ASSERT_TRUE(apply_action(document, actions::upsert_of(p)).has_value());
    ASSERT_EQ(read_profiles(document).size(), 1u);
    // Other keys of the document are neither read nor removed.
    EXPECT_EQ(std::get<ScalarValue>(**document.get(ObjId::root(), "theme")),
              ScalarValue(std::string("dark")));
}

// Each case stores one odd port value directly and checks the port that read_profiles derives from
// it.
TEST(ConnectionDocumentTest, ReadsMalformedFieldsWithFallbacks) {
    struct Case {
        const char* label;
        ScalarValue port;
        std::uint16_t expected;
    };
    // Integers keep their low 16 bits: 65536 + 22 reads 22, and -1 reads 65535. Floats drop their
    // fraction and are held to 0..65535: 22.9 gives 22, 1e300 gives 65535 and NaN gives 0.
    // Strings, bools and Null read as 0, while timestamps and counters are treated as integers.
    const Case kCases[] = {
        {"2^16 + 22", std::int64_t{65536 + 22}, 22},
        {"negative", std::int64_t{-1}, 65535},
        {"unsigned", std::uint64_t{(1ull << 40) + 5900}, 5900},
        {"float", 22.9, 22},
        {"negative float", -0.9, 0},
        {"huge float", 1e300, 65535},
        {"nan", std::nan(""), 0},
        {"string", std::string("22"), 0},
        {"bool", true, 0},
        {"timestamp", pemu_ui::doc::Timestamp{65536 + 80}, 80},
        {"counter", pemu_ui::doc::Counter{443}, 443},
        {"null", pemu_ui::doc::Null{}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        Document document;
        const ConnectionProfile p = test::profile("Box");
        ASSERT_TRUE(upsert_profile(document, p).has_value());
        const ObjId map = connection_of(document, p.id);
        ASSERT_TRUE(document.put(map, "port", c.port).has_value());
        const auto read = read_profiles(document);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].port, c.expected);
    }
}

// Fields of the wrong type, or with texts that do not match exactly, read as the defaults. Entries
// under "connections" that are not a map under a UUID key are skipped, and the valid profile is
// still read.
TEST(ConnectionDocumentTest, ReadsWrongTypesAsDefaultsAndSkipsBadKeys) {
    Document document;
    const ConnectionProfile p = test::profile("Box", ConnectionKind::Vnc);
    ASSERT_TRUE(upsert_profile(document, p).has_value());
    const ObjId connections = connections_of(document);
    const ObjId map = connection_of(document, p.id);
    ASSERT_TRUE(document.delete_key(map, "kind").has_value());
    ASSERT_TRUE(document.put(map, "host", std::int64_t{7}).has_value());
    ASSERT_TRUE(document.put(map, "favorite", std::string("true")).has_value());
    // The stored display text is "Public key", so the lower-case form does not match and auth
    // falls back to Password. Likewise, "ONLINE" falls back to Unknown.
    ASSERT_TRUE(document.put(map, "auth", std::string("public key")).has_value());
    ASSERT_TRUE(document.put(map, "presence", std::string("ONLINE")).has_value());
    // A string scalar in place of the name's Text object reads as an empty name.
    ASSERT_TRUE(document.put(map, "name", std::string("not a text object")).has_value());
    // A key that is not a UUID, and a valid id whose value is not a map.
    ASSERT_TRUE(document.put_object(connections, "not-a-uuid", ObjType::Map).has_value());
    ASSERT_TRUE(
        document.put_object(connections, support::Uuid::new_v4().to_string(), ObjType::Text).has_value());
    ASSERT_TRUE(document.put(connections, support::Uuid::new_v4().to_string(), std::int64_t{1}).has_value());

    const auto read = read_profiles(document);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].id, p.id);
    EXPECT_EQ(read[0].kind, ConnectionKind::Ssh); // no "kind" reads as Ssh
    EXPECT_EQ(read[0].host, "");
    EXPECT_FALSE(read[0].favorite);
    EXPECT_EQ(read[0].auth, AuthMethod::Password);
    EXPECT_EQ(read[0].presence, Presence::Unknown);
    EXPECT_EQ(read[0].name, "");

    // Ssh is also the fallback, so lower-case "ssh" reads as Ssh whether or not it is matched.
    ASSERT_TRUE(document.put(map, "kind", std::string("ssh")).has_value());
    EXPECT_EQ(read_profiles(document)[0].kind, ConnectionKind::Ssh);
}

// Keys in other UUID text forms are parsed as ids, and profiles are returned sorted by key text
// rather than by insertion order.
TEST(ConnectionDocumentTest, ReadsOtherUuidKeyFormsInKeyOrder) {
    Document document;
    const ObjId connections = *document.put_object(ObjId::root(), "connections", ObjType::Map);
    const auto a = *support::Uuid::parse("00000000-0000-4000-8000-000000000001");
    const auto b = *support::Uuid::parse("00000000-0000-4000-8000-000000000002");
    // The braced key for b is inserted first, yet a still reads first because its key sorts lower.
    ASSERT_TRUE(document.put_object(connections, "{" + b.to_string() + "}", ObjType::Map).has_value());
    ASSERT_TRUE(document.put_object(connections, a.to_string(), ObjType::Map).has_value());
    const auto read = read_profiles(document);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].id, a); // "0…" sorts before "{"
    EXPECT_EQ(read[1].id, b);

    // Two text forms of one id are one connection, and deleting it removes both keys.
    ASSERT_TRUE(document.put_object(connections, "urn:uuid:" + b.to_string(), ObjType::Map).has_value());
    // The urn key parses to b's id, so the count stays at two rather than becoming three.
    EXPECT_EQ(read_profiles(document).size(), 2u);
    ASSERT_TRUE(apply_action(document, actions::DeleteConnection{b}).has_value());
    // Deleting b removes both the braced and the urn key, leaving only a's key.
    EXPECT_EQ(*document.keys(connections), std::vector<std::string>{a.to_string()});
}

// Each case stores one id under a non-canonical key form. Rename, favourite, upsert and delete
// must all find the connection under that key, and the upsert must not add a canonical duplicate.
TEST(ConnectionDocumentTest, EditsAddressAConnectionUnderItsKeyAsStored) {
    const auto id = *support::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    struct Case {
        const char* label;
        const char* key;
    };
    constexpr Case kCases[] = {
        {"upper case", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"braces", "{0f8fad5b-d9cb-469f-a165-70867728950e}"},
        {"urn", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"simple", "0f8fad5bd9cb469fa16570867728950e"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        Document document;
        const ObjId connections = *document.put_object(ObjId::root(), "connections", ObjType::Map);
        const ObjId map = *document.put_object(connections, c.key, ObjType::Map);
        const ObjId name = *document.put_object(map, "name", ObjType::Text);
        ASSERT_TRUE(document.splice_text(name, 0, 0, "Box").has_value());
        ASSERT_TRUE(document.put(map, "host", std::string("box.lab")).has_value());
        ASSERT_TRUE(document.put(map, "last_used", std::string("2h ago")).has_value());
        ASSERT_TRUE(document.commit().has_value());
        // This is the only key expected under "connections" after the edits, so an upsert that
        // wrote a new canonical key would fail the check.
        const std::vector<std::string> stored_keys{c.key};

        ASSERT_TRUE(apply_action(document, actions::RenameConnection{id, "Box 2"}).has_value());
        ASSERT_TRUE(apply_action(document, actions::SetFavorite{id, true}).has_value());
        auto read = read_profiles(document);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].id, id);
        EXPECT_EQ(read[0].name, "Box 2");
        EXPECT_TRUE(read[0].favorite);

        auto saved = actions::upsert_of(read[0]);
        saved.host = "moved.lab";
        ASSERT_TRUE(apply_action(document, saved).has_value());
        read = read_profiles(document);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].host, "moved.lab");
        EXPECT_TRUE(read[0].favorite);
        EXPECT_EQ(read[0].last_used, "2h ago");
        // The save edited the existing map in place and kept its stored favourite and last use.
        EXPECT_EQ(*document.keys(connections), stored_keys);

        ASSERT_TRUE(apply_action(document, actions::DeleteConnection{id}).has_value());
        EXPECT_TRUE(read_profiles(document).empty());
        // The delete found the entry under its stored form, so the connections map is left empty.
        EXPECT_TRUE(document.keys(connections)->empty());
    }
}

// A rename splices only the differing characters into the name text. A rename or favourite on an
// unknown id queues nothing.
TEST(ConnectionDocumentTest, RenameSplicesAndNeverCreates) {
    Document document;
    const ConnectionProfile p = test::profile("Build Box");
    ASSERT_TRUE(upsert_profile(document, p).has_value());
    ASSERT_TRUE(document.commit().has_value());
    const std::size_t logged = document.changes().size();

    ASSERT_TRUE(apply_action(document, actions::RenameConnection{p.id, "Build Box 2"}).has_value());
    ASSERT_TRUE(document.commit().has_value());
    EXPECT_EQ(read_profiles(document)[0].name, "Build Box 2");
    // One rename and one commit must add exactly one change to the log.
    ASSERT_EQ(document.changes().size(), logged + 1);
    // Only the two inserted characters: the common prefix is kept.
    EXPECT_EQ(document.changes().back().ops.size(), 2u);

    // The ghost id was never stored, so neither edit below may create a connection for it.
    const auto ghost = support::Uuid::new_v4();
    ASSERT_TRUE(apply_action(document, actions::RenameConnection{ghost, "Ghost"}).has_value());
    ASSERT_TRUE(apply_action(document, actions::SetFavorite{ghost, true}).has_value());
    EXPECT_FALSE(document.has_pending());
    EXPECT_EQ(read_profiles(document).size(), 1u);
}

// Deleting one connection leaves the other. Deleting an id that is already gone succeeds and
// changes nothing.
TEST(ConnectionDocumentTest, DeleteRemovesOnlyThatConnection) {
    Document document;
    const ConnectionProfile a = test::profile("A");
    const ConnectionProfile b = test::profile("B");
    ASSERT_TRUE(upsert_profile(document, a).has_value());
    ASSERT_TRUE(upsert_profile(document, b).has_value());
    ASSERT_TRUE(apply_action(document, actions::DeleteConnection{a.id}).has_value());
    ASSERT_TRUE(apply_action(document, actions::DeleteConnection{a.id}).has_value()); // already gone
    const auto read = read_profiles(document);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].id, b.id);
}

// Two replicas start from the same exchanged profile, then rename it and favourite it
// concurrently. After the second exchange both must read the same merged profile.
TEST(ConnectionDocumentReplicaTest, ConcurrentRenameAndFavoriteConverge) {
    Document first;
    Document second;
    const ConnectionProfile p = test::profile("Box");
    ASSERT_TRUE(apply_action(first, actions::upsert_of(p)).has_value());
    // Both replicas share the profile's map and name text before they edit, so their splices apply
    // to the same text object.
    test::exchange(first, second);

    ASSERT_TRUE(apply_action(first, actions::RenameConnection{p.id, "Build Box"}).has_value());
    ASSERT_TRUE(apply_action(first, actions::SetFavorite{p.id, true}).has_value());
    ASSERT_TRUE(apply_action(second, actions::RenameConnection{p.id, "Boxen"}).has_value());
    ASSERT_TRUE(apply_action(second, actions::SetFavorite{p.id, true}).has_value());
    test::exchange(first, second);

    const auto a = read_profiles(first);
    const auto b = read_profiles(second);
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(a[0].favorite);
    // Both splices survive the merge: each replica kept "Box" and added its own text.
    EXPECT_EQ(a[0].name, "Build Boxen");
}

// A deleted connection stays deleted: a later rename or favourite on another replica must not
// recreate it, whether it comes after the delete was received or concurrently with it.
TEST(ConnectionDocumentReplicaTest, RenameOfADeletedConnectionDoesNotBringItBack) {
    Document first;
    Document second;
    const ConnectionProfile p = test::profile("Box");
    ASSERT_TRUE(apply_action(first, actions::upsert_of(p)).has_value());
    test::exchange(first, second);

    ASSERT_TRUE(apply_action(first, actions::DeleteConnection{p.id}).has_value());
    // The second replica has received the delete before it renames, so its rename and favourite
    // find no connection.
    test::exchange(first, second);
    ASSERT_TRUE(apply_action(second, actions::RenameConnection{p.id, "Renamed"}).has_value());
    ASSERT_TRUE(apply_action(second, actions::SetFavorite{p.id, true}).has_value());
    test::exchange(first, second);
    EXPECT_TRUE(read_profiles(first).empty());
    EXPECT_TRUE(read_profiles(second).empty());

    // Concurrently, too: the rename edits the text inside the deleted map, which stays deleted.
    Document third;
    Document fourth;
    ASSERT_TRUE(apply_action(third, actions::upsert_of(p)).has_value());
    test::exchange(third, fourth);
    ASSERT_TRUE(apply_action(third, actions::DeleteConnection{p.id}).has_value());
    // The fourth replica has not seen the delete yet, so its rename really edits the name text.
    // The merge must still drop the whole map.
    ASSERT_TRUE(apply_action(fourth, actions::RenameConnection{p.id, "Renamed"}).has_value());
    test::exchange(third, fourth);
    EXPECT_TRUE(read_profiles(third).empty());
    EXPECT_TRUE(read_profiles(fourth).empty());
}

// Replicas with fixed actor ids, so that each test decides whose concurrent objects win.
constexpr std::string_view kLowActor = "00000000-0000-4000-8000-000000000001";
// According to the labels of kActorOrders, the replica built with kHighActor wins concurrent
// conflicts.
constexpr std::string_view kHighActor = "ffffffff-0000-4000-8000-000000000001";

struct ActorOrder {
    const char* label;
    std::string_view first;
    std::string_view second;
};
// Each replica test runs twice, once with the first replica winning and once with the second, so
// no result may depend on which actor wins.
constexpr ActorOrder kActorOrders[] = {{"first replica wins", kHighActor, kLowActor},
                                       {"second replica wins", kLowActor, kHighActor}};

// Builds a Document with a fixed actor id parsed from the given text. The constants above are
// always valid UUIDs.
Document replica(std::string_view actor) {
    return Document(*support::Uuid::parse(actor));
}

// Exchanges the replicas' changes and returns what both now read, which must be the same.
std::vector<ConnectionProfile> merged(Document& first, Document& second) {
    test::exchange(first, second);
    auto read = read_profiles(first);
    EXPECT_EQ(read, read_profiles(second));
    return read;
}

// Reports whether any profile in the list carries this id.
bool holds(const std::vector<ConnectionProfile>& profiles, const actions::ConnectionId& id) {
    return std::any_of(profiles.begin(), profiles.end(), [&](const auto& p) { return p.id == id; });
}

// The profile with `id`; a missing one fails the test and reads as an empty profile.
ConnectionProfile find_in(const std::vector<ConnectionProfile>& profiles, const actions::ConnectionId& id) {
    for (const auto& profile : profiles) {
        if (profile.id == id) {
            return profile;
        }
    }
    ADD_FAILURE() << "connection " << id.to_string() << " is not read";
    return {};
}

// Two replicas that never exchanged each create their own "connections" map. After the merge, both
// connections must be read and edited, whichever replica wins.
TEST(ConnectionDocumentReplicaTest, FirstSavesOnReplicasThatNeverMetBothSurvive) {
    for (const auto& order : kActorOrders) {
        SCOPED_TRACE(order.label);
        Document first = replica(order.first);
        Document second = replica(order.second);
        const ConnectionProfile a = test::profile("Alpha");
        const ConnectionProfile b = test::profile("Beta");
        // Each replica creates its own "connections" map for its first save.
        ASSERT_TRUE(apply_action(first, actions::upsert_of(a)).has_value());
        ASSERT_TRUE(apply_action(second, actions::upsert_of(b)).has_value());
        // Both names must be present after the first merge, so neither replica's connections map
        // may hide the other's profile.
        auto read = merged(first, second);
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(find_in(read, a.id).name, "Alpha");
        EXPECT_EQ(find_in(read, b.id).name, "Beta");

        // Either replica edits either connection, wherever it is stored.
        ASSERT_TRUE(apply_action(second, actions::RenameConnection{a.id, "Alpha 2"}).has_value());
        ASSERT_TRUE(apply_action(first, actions::SetFavorite{a.id, true}).has_value());
        ASSERT_TRUE(apply_action(first, actions::RenameConnection{b.id, "Beta 2"}).has_value());
        ASSERT_TRUE(apply_action(second, actions::SetFavorite{b.id, true}).has_value());
        read = merged(first, second);
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(find_in(read, a.id).name, "Alpha 2");
        EXPECT_TRUE(find_in(read, a.id).favorite);
        EXPECT_EQ(find_in(read, b.id).name, "Beta 2");
        EXPECT_TRUE(find_in(read, b.id).favorite);

        // Saving an existing connection edits it in place: no duplicate, stored favourite kept.
        auto moved = actions::upsert_of(a);
        moved.name = "Alpha 3";
        moved.host = "moved.lab";
        // The save runs on the replica that did not create a. The merged result must still hold
        // one profile for a, with the new name and host and the stored favourite.
        ASSERT_TRUE(apply_action(second, moved).has_value());
        const ConnectionProfile c = test::profile("Gamma");
        ASSERT_TRUE(apply_action(first, actions::upsert_of(c)).has_value());
        read = merged(first, second);
        ASSERT_EQ(read.size(), 3u);
        EXPECT_EQ(find_in(read, a.id).host, "moved.lab");
        EXPECT_EQ(find_in(read, a.id).name, "Alpha 3");
        EXPECT_TRUE(find_in(read, a.id).favorite);

        // Each replica deletes the other replica's connection, leaving only c.
        ASSERT_TRUE(apply_action(first, actions::DeleteConnection{b.id}).has_value());
        ASSERT_TRUE(apply_action(second, actions::DeleteConnection{a.id}).has_value());
        read = merged(first, second);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].id, c.id);
    }
}

// One id saved concurrently on two replicas must read back as one connection. The test covers each
// replica having its own connections map and both sharing one, under both actor orders.
TEST(ConnectionDocumentReplicaTest, OneConnectionCreatedOnTwoReplicasStaysOneConnection) {
    // The same id saved concurrently: into two replicas' own connections maps (two devices seeding
    // the same workspace), or into a connections map they already share.
    for (const bool shared : {false, true}) {
        for (const auto& order : kActorOrders) {
            SCOPED_TRACE(std::string(order.label) + (shared ? ", shared map" : ", own maps"));
            Document first = replica(order.first);
            Document second = replica(order.second);
            const ConnectionProfile other = test::profile("Other");
            // In the shared case, "Other" is saved and exchanged first, so both replicas write p
            // into the same map. The expected counts include "Other".
            if (shared) {
                ASSERT_TRUE(apply_action(first, actions::upsert_of(other)).has_value());
                test::exchange(first, second);
            }
            ConnectionProfile p = test::profile("Box");
            ASSERT_TRUE(apply_action(first, actions::upsert_of(p)).has_value());
            p.name = "Boxen";
            p.host = "boxen.lab";
            ASSERT_TRUE(apply_action(second, actions::upsert_of(p)).has_value());
            auto read = merged(first, second);
            // In both cases p appears once, with one profile from the two concurrent saves.
            ASSERT_EQ(read.size(), shared ? 2u : 1u);
            EXPECT_TRUE(holds(read, p.id));

            ASSERT_TRUE(apply_action(first, actions::RenameConnection{p.id, "Final"}).has_value());
            ASSERT_TRUE(apply_action(second, actions::SetFavorite{p.id, true}).has_value());
            read = merged(first, second);
            ASSERT_EQ(read.size(), shared ? 2u : 1u);
            EXPECT_EQ(find_in(read, p.id).name, "Final");
            EXPECT_TRUE(find_in(read, p.id).favorite);

            ASSERT_TRUE(apply_action(second, actions::DeleteConnection{p.id}).has_value());
            read = merged(first, second);
            EXPECT_FALSE(holds(read, p.id));
            // In the shared case, only "Other" remains after the delete. In the own-maps case,
            // nothing remains.
            EXPECT_EQ(read.size(), shared ? 1u : 0u);
        }
    }
}

} // namespace
} // namespace remote::doc
