// The published tree follows the widget's rebuilds by node key: what stays keeps its key (and
// so its object on the bus), and the difference names exactly the events a client needs.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/atspi/AccessSnapshot.h"

namespace {

using pemu_ui::AccessNode;
using pemu_ui::AccessRole;
using namespace pemu_ui::atspi;

// Each row carries an id, and the tests below depend on a row with the same id and role keeping
// its key across rebuilds. Every row here passes true as identified's second argument.
AccessNode item(const std::string& id, const std::string& label) {
    return AccessNode::of(AccessRole::ListItem, label).identified(id, true);
}

// The tree always has the same shape: window "App" holds an "Add" button and then the
// "Connections" list. The list has no id, and an event's child index is the row's position in that
// list.
AccessNode window_with(std::vector<AccessNode> items) {
    auto list = AccessNode::of(AccessRole::List, "Connections").with_children(std::move(items));
    std::vector<AccessNode> top;
    top.push_back(AccessNode::of(AccessRole::Button, "Add").identified("add", true));
    top.push_back(std::move(list));
    return AccessNode::of(AccessRole::Window, "App").with_children(std::move(top));
}

/// The key of the first node labelled `label`.
std::uint64_t key_of(const AccessSnapshot& snapshot, const std::string& label) {
    // The first match depends on the order of snapshot.nodes, so the tests keep labels unique.
    for (const auto& [key, node] : snapshot.nodes) {
        if (node.data.label == label) {
            return key;
        }
    }
    // ADD_FAILURE marks the test failed without stopping it. The 0 returned lets the caller's
    // comparison run, but two misses would compare equal.
    ADD_FAILURE() << "no node labelled " << label;
    return 0;
}

// The list has no id, so it is found by its label.
std::uint64_t list_key(const AccessSnapshot& snapshot) { return key_of(snapshot, "Connections"); }

TEST(AccessSnapshot, UnchangedNodesKeepTheirKeysAndOnlyTheNewcomerIsAnnounced) {
    const auto before = flatten(window_with({item("a", "Alpha"), item("b", "Beta")}));
    // A row inserted first shifts every position; keys must not follow positions.
    const auto after = flatten(window_with({item("z", "Zulu"), item("a", "Alpha"), item("b", "Beta")}));
    // Zulu now sits at index 0, yet Alpha and Beta keep their keys, so their objects on the bus
    // survive the shift.
    EXPECT_EQ(key_of(before, "Alpha"), key_of(after, "Alpha"));
    EXPECT_EQ(key_of(before, "Beta"), key_of(after, "Beta"));
    EXPECT_EQ(list_key(before), list_key(after)); // containers without ids too
    const auto changes = diff(before, after);
    EXPECT_TRUE(changes.removed.empty());
    ASSERT_EQ(changes.added.size(), 1u);
    // Index 0 is Zulu's position in the new list. Alpha and Beta moving to 1 and 2 produce no
    // events.
    EXPECT_EQ(changes.added[0], (TreeChanges::ChildEvent{list_key(after), key_of(after, "Zulu"), 0}));
    EXPECT_TRUE(changes.gone.empty());
    EXPECT_TRUE(changes.renamed.empty());
}

TEST(AccessSnapshot, RemovedChildrenAreAnnouncedHighestIndexFirstAndTheirSubtreesGo) {
    auto with_child = item("b", "Beta");
    with_child.children.push_back(AccessNode::of(AccessRole::Label, "Beta detail"));
    // Beta is given a child so the test can show that a removed row's subtree is gone without an
    // event of its own.
    const auto before = flatten(window_with({item("a", "Alpha"), std::move(with_child), item("c", "Gamma")}));
    const auto after = flatten(window_with({item("c", "Gamma")}));
    const auto changes = diff(before, after);
    const std::uint64_t list = list_key(after);
    ASSERT_EQ(changes.removed.size(), 2u);
    // Indices refer to the list before the change and run highest first: Beta at 1, then Alpha at
    // 0. A client applying them in turn finds each lower index still valid. Gamma moving from 2 to
    // 0 is not announced.
    EXPECT_EQ(changes.removed[0], (TreeChanges::ChildEvent{list, key_of(before, "Beta"), 1}));
    EXPECT_EQ(changes.removed[1], (TreeChanges::ChildEvent{list, key_of(before, "Alpha"), 0}));
    EXPECT_TRUE(changes.added.empty());
    std::vector<std::uint64_t> expected_gone{key_of(before, "Alpha"), key_of(before, "Beta"),
                                             key_of(before, "Beta detail")};
    // diff reports gone keys in ascending order, so the expectation is sorted the same way before
    // comparing.
    std::sort(expected_gone.begin(), expected_gone.end());
    EXPECT_EQ(changes.gone, expected_gone);
}

TEST(AccessSnapshot, AReorderedListIsAnnouncedAsLeavingAndComingBack) {
    const auto before = flatten(window_with({item("a", "Alpha"), item("b", "Beta")}));
    // Both rows keep their keys, so nothing is gone, but the move is still reported as remove and
    // add events on the list.
    const auto after = flatten(window_with({item("b", "Beta"), item("a", "Alpha")}));
    const auto changes = diff(before, after);
    const std::uint64_t list = list_key(after);
    // Removals use indices from before the change, highest first: Beta at 1, Alpha at 0.
    const std::vector<TreeChanges::ChildEvent> removed{{list, key_of(before, "Beta"), 1},
                                                       {list, key_of(before, "Alpha"), 0}};
    // Additions use indices from after the change, lowest first: Beta at 0, Alpha at 1.
    const std::vector<TreeChanges::ChildEvent> added{{list, key_of(after, "Beta"), 0},
                                                     {list, key_of(after, "Alpha"), 1}};
    EXPECT_EQ(changes.removed, removed);
    EXPECT_EQ(changes.added, added);
    EXPECT_TRUE(changes.gone.empty());
}

TEST(AccessSnapshot, StateNameAndFocusChangesAreReportedOnThePersistingNode) {
    struct Case {
        const char* name;
        void (*change)(AccessNode&);
        // Key 0 is a placeholder, replaced with the row's real key before comparing.
        std::vector<TreeChanges::StateEvent> states; // key filled in below
        bool renamed;
        bool focus;
    };
    // Setting toggled to false on a row that had no toggle value reports nothing, because only a
    // Checked state turning on is expected here. Only the focused case sets focus, and a new label
    // is reported through renamed without any state event.
    const Case cases[] = {
        {"selected", [](AccessNode& n) { n.selected = true; }, {{0, AccessState::Selected, true}}, false, false},
        {"checked", [](AccessNode& n) { n.toggled = true; }, {{0, AccessState::Checked, true}}, false, false},
        {"unchecked toggle stays unchecked", [](AccessNode& n) { n.toggled = false; }, {}, false, false},
        {"expanded", [](AccessNode& n) { n.expanded = true; }, {{0, AccessState::Expanded, true}}, false, false},
        {"focused", [](AccessNode& n) { n.focused = true; }, {{0, AccessState::Focused, true}}, false, true},
        {"renamed", [](AccessNode& n) { n.label = "Alpha 2"; }, {}, true, false},
    };
    // One before snapshot serves every case. Its key holds for each after tree because the changed
    // row keeps id "a" and the ListItem role.
    const auto before = flatten(window_with({item("a", "Alpha")}));
    const std::uint64_t key = key_of(before, "Alpha");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = item("a", "Alpha");
        c.change(changed);
        const auto after = flatten(window_with({changed}));
        const auto changes = diff(before, after);
        auto expected = c.states;
        for (auto& e : expected) {
            e.key = key;
        }
        EXPECT_EQ(changes.states, expected);
        EXPECT_EQ(changes.renamed, c.renamed ? std::vector<std::uint64_t>{key} : std::vector<std::uint64_t>{});
        EXPECT_EQ(changes.focus, c.focus ? std::optional<std::uint64_t>(key) : std::nullopt);
        // None of these changes adds, removes or drops a node.
        EXPECT_TRUE(changes.added.empty() && changes.removed.empty() && changes.gone.empty());
    }
}

TEST(AccessSnapshot, CaretAndSelectionChangesAreReportedWhetherOrNotTheTextChanged) {
    using Range = std::optional<std::pair<std::size_t, std::size_t>>;
    // Builds the same identified text field each time, so before and after match by key and only
    // value, caret and selection differ.
    const auto field = [](std::string value, std::optional<std::size_t> caret, Range selection = std::nullopt) {
        auto node = AccessNode::of(AccessRole::TextField, "Name").identified("name", true);
        node.value = std::move(value);
        node.caret = caret;
        node.text_selection = selection;
        return node;
    };
    struct Case {
        const char* name;
        AccessNode before, after;
        // Each flag says whether diff must list the field's key under revalued, caret_moved or
        // selection_changed.
        bool revalued, moved, reselected;
    };
    // Examples: "abc" with caret 3 becoming caret 2 only moves the caret, while replacing "abc"
    // with "xyz" at caret 1 only changes the value. A caret unknown on both sides is not counted
    // as a move. Typing over the selection 1..3 changes all three, since the selection disappears
    // and the caret goes from 1 to 2.
    const Case cases[] = {
        {"arrow left", field("abc", 3), field("abc", 2), false, true, false},
        {"typed at the end", field("abc", 3), field("abcd", 4), true, true, false},
        {"replaced, caret stays", field("abc", 1), field("xyz", 1), true, false, false},
        {"caret unknown", field("abc", std::nullopt), field("abd", std::nullopt), true, false, false},
        {"shift+left selects", field("abc", 3), field("abc", 2, Range{{2, 3}}), false, true, true},
        {"selection grows", field("abc", 2, Range{{2, 3}}), field("abc", 1, Range{{1, 3}}), false, true, true},
        {"selection typed over", field("abc", 1, Range{{1, 3}}), field("ax", 2), true, true, true},
        // A terminal's rows are its read-only content: new output is a change of text to announce.
        {"terminal output", [&] { auto n = field("", 0); n.content = "$ "; return n; }(),
         [&] { auto n = field("", 0); n.content = "$ ls"; return n; }(), true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = flatten(window_with({c.before}));
        const auto changes = diff(before, flatten(window_with({c.after})));
        // The same single-key vector is the expected value for every list that should report the
        // field.
        const std::vector<std::uint64_t> key{key_of(before, "Name")};
        EXPECT_EQ(changes.revalued, c.revalued ? key : std::vector<std::uint64_t>{});
        EXPECT_EQ(changes.caret_moved, c.moved ? key : std::vector<std::uint64_t>{});
        EXPECT_EQ(changes.selection_changed, c.reselected ? key : std::vector<std::uint64_t>{});
    }
}

TEST(AccessSnapshot, FocusMovingAwayClearsTheOldNodeAndNamesTheNewOne) {
    auto a = item("a", "Alpha");
    a.focused = true;
    const auto before = flatten(window_with({a, item("b", "Beta")}));
    auto b = item("b", "Beta");
    b.focused = true;
    const auto after = flatten(window_with({item("a", "Alpha"), b}));
    const auto changes = diff(before, after);
    EXPECT_EQ(changes.focus, key_of(after, "Beta"));
    // Focus moving reports two Focused events, one turning off on Alpha and one on for Beta. Their
    // order is not checked, so each is matched by its key.
    EXPECT_EQ(changes.states.size(), 2u);
    for (const auto& state : changes.states) {
        EXPECT_EQ(state.state, AccessState::Focused);
        EXPECT_EQ(state.on, state.key == key_of(after, "Beta"));
    }
}

TEST(AccessSnapshot, ARoleChangeOrDuplicateIdGivesAnObjectOfItsOwn) {
    // The interfaces an object offers are fixed, so a node whose role changes is a new one.
    const auto before = flatten(window_with({item("a", "Alpha")}));
    auto as_button = AccessNode::of(AccessRole::Button, "Alpha").identified("a", true);
    const auto after = flatten(window_with({as_button}));
    // Same id and label but a new role gives a new key, so the old key is gone and the row is
    // added again.
    EXPECT_NE(key_of(before, "Alpha"), key_of(after, "Alpha"));
    const auto changes = diff(before, after);
    EXPECT_EQ(changes.gone, std::vector<std::uint64_t>{key_of(before, "Alpha")});
    EXPECT_EQ(changes.added.size(), 1u);

    // Two rows share id "a". Each still gets its own key, and the list keeps both as children
    // rather than merging them.
    const auto twins = flatten(window_with({item("a", "One"), item("a", "Two")}));
    EXPECT_NE(key_of(twins, "One"), key_of(twins, "Two"));
    EXPECT_EQ(twins.children_of(list_key(twins)).size(), 2u);
}

TEST(AccessSnapshot, ANewRootIsAnnouncedToTheApplication) {
    const auto before = flatten(window_with({}));
    // A root with a different role and id replaces the window, so the old root's key is not
    // reused.
    const auto after = flatten(AccessNode::of(AccessRole::Dialog, "Only").identified("dialog", false));
    const auto changes = diff(before, after);
    ASSERT_EQ(changes.removed.size(), 1u);
    // The application is the root's parent. Swapping roots is announced as a removal and an
    // addition at index 0 under kApplicationKey.
    EXPECT_EQ(changes.removed[0], (TreeChanges::ChildEvent{kApplicationKey, before.root, 0}));
    ASSERT_EQ(changes.added.size(), 1u);
    EXPECT_EQ(changes.added[0], (TreeChanges::ChildEvent{kApplicationKey, after.root, 0}));
    EXPECT_EQ(before.children_of(kApplicationKey), std::vector<std::uint64_t>{before.root});
    // An empty snapshot has no root, so the application has no children.
    EXPECT_TRUE(AccessSnapshot{}.children_of(kApplicationKey).empty());
}

} // namespace
