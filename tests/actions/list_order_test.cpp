/*
 * Checks how connection lists are ordered and filtered, and the text helpers behind them.
 * list_order returns indices into the given profile vector rather than copies. Favourites come
 * first, then names compared lower-cased, and equal keys keep their input order. A search is
 * trimmed and lower-cased, then matched against name, host, user, group and the kind's search
 * label. lower_text and trim_text are tested directly because the search depends on them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/ConnectionOrder.h"
#include "actions/Text.h"

namespace remote::actions {
namespace {

// Each call draws a fresh v4 id, so no two profiles built here share an id. Only the fields a test
// passes set them apart.
ConnectionProfile make(std::string name, ConnectionKind kind = ConnectionKind::Ssh, bool favorite = false,
                       std::string host = "h", std::string user = "", std::string group = "") {
    ConnectionProfile p;
    p.id = support::Uuid::new_v4();
    p.name = std::move(name);
    p.kind = kind;
    p.favorite = favorite;
    p.host = std::move(host);
    p.user = std::move(user);
    p.group = std::move(group);
    return p;
}

// Maps each index from list_order back to its profile's name so assertions read as names. Every
// returned index must be valid for profiles.
std::vector<std::string> names_in_order(const std::vector<ConnectionProfile>& profiles,
                                        std::string_view search) {
    std::vector<std::string> names;
    for (auto i : list_order(profiles, search)) {
        names.push_back(profiles[i].name);
    }
    return names;
}

// Trace: "z" is the only favourite, so it leads. The rest lower-case to b, a, z, ab, a, b. "A"
// (index 1) and "a" (index 4) tie and stay in input order, "ab" follows "a", and "b" (index 0)
// precedes "B" (index 5).
TEST(ListOrderTest, FavouritesFirstThenLowerCasedNameStable) {
    const std::vector<ConnectionProfile> profiles = {
        make("b"), make("A"), make("z", ConnectionKind::Vnc, true), make("ab"), make("a"), make("B"),
    };
    // "a" and "A" compare equal lower-cased and keep document order; a prefix sorts first.
    EXPECT_EQ(names_in_order(profiles, ""), (std::vector<std::string>{"z", "A", "a", "ab", "b", "B"}));
}

// "Jump" matches "SSH" only through its group and "Build Box" only through its ssh kind label.
// "Studio" shows the pemu label is searchable too.
TEST(ListOrderTest, SearchIsTrimmedLowerCasedAndMatchesKindLabel) {
    const std::vector<ConnectionProfile> profiles = {
        make("Build Box", ConnectionKind::Ssh, false, "build.lab.internal", "admin", "lab"),
        make("Office NAS", ConnectionKind::Vnc, false, "10.0.0.20", "", "home"),
        make("sshd tester", ConnectionKind::Rdp),
        make("Jump", ConnectionKind::Vnc, false, "h", "", "SSH-hosts"),
        make("Studio", ConnectionKind::Pemu),
    };
    struct Case {
        const char* search;
        std::vector<std::string> names;
    };
    // Empty and blank searches must keep every profile. They fall back to plain name order, where
    // "sshd tester" precedes "studio" on the second letter.
    const Case kCases[] = {
        {"  SSH ", {"Build Box", "Jump", "sshd tester"}},
        {"", {"Build Box", "Jump", "Office NAS", "sshd tester", "Studio"}},
        {"   ", {"Build Box", "Jump", "Office NAS", "sshd tester", "Studio"}},
        {"10.0", {"Office NAS"}},
        {"ADMIN", {"Build Box"}},
        {"home", {"Office NAS"}},
        {"pemu", {"Studio"}},
        {"nothing", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(names_in_order(profiles, c.search), c.names);
    }
}

// "ß" must stay a single "ß", so lower-casing never changes a string's length here. trim_text must
// strip no-break space, ideographic space and tab as well as ASCII spaces.
TEST(TextTest, LowerCaseIsUnicodeAware) {
    EXPECT_EQ(lower_text("ÄÖÜ Straße"), "äöü straße");
    EXPECT_EQ(lower_text("ΑΘΗΝΑ"), "αθηνα");
    EXPECT_EQ(lower_text("МОСКВА"), "москва");
    EXPECT_EQ(lower_text("Mixed 123"), "mixed 123");
    EXPECT_EQ(lower_text(std::string("A\xff"
                                     "B")),
              std::string("a\xff"
                          "b")); // bad bytes pass through
    EXPECT_EQ(trim_text("\u00a0 x y \u3000\t"), "x y");
}

// Only "ÉCOLE" lower-cases to "école"; "ecole" is left out, so matching folds case but not
// accents.
TEST(ListOrderTest, UnicodeSearchMatchesLowerCasedName) {
    const std::vector<ConnectionProfile> profiles = {make("ÉCOLE"), make("ecole")};
    EXPECT_EQ(names_in_order(profiles, " école "), (std::vector<std::string>{"ÉCOLE"}));
}

} // namespace
} // namespace remote::actions
