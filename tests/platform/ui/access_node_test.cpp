/*
 * These tests check the accessibility tree helpers: how a string id becomes a numeric node id, the
 * names of roles and semantic actions, which semantic-action bindings a tree yields, and the JSON
 * that access_tree_json writes. sample_tree builds a shared window whose layout decides the order,
 * presence and de-duplication of the bindings. The JSON tests fix the key order, which values
 * become null, the escaping of arbitrary bytes, and that password text never appears in the
 * output.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/AccessNode.h"

using namespace pemu_ui;
using Json = nlohmann::ordered_json;

namespace {

using Kinds = std::vector<SemanticActionKind>;

/// A small window: a toolbar with a toggle, a list whose rows repeat an id, and a text field
/// that is off screen. Ids and texts are sample strings only.
AccessNode sample_tree() {
    // Rows are collected first and then moved in as the list's children, so their order here is
    // the order the depth-first binding walk meets them.
    std::vector<AccessNode> rows;
    rows.push_back(AccessNode::of(AccessRole::ListItem, "alpha").identified("row:a", true).with_children(
        {AccessNode::of(AccessRole::Button, "Connect").identified("row:a:connect", true)}));
    // Only row:a gets bounds, and the expected bindings mark it present while its Connect child,
    // which has none, is not, so presence is not inherited from a parent.
    rows.back().bounds = Rect{0, 100, 400, 140};
    rows.push_back(AccessNode::of(AccessRole::ListItem, "beta").identified("row:b", true));
    // A second node with an id already seen: the first one keeps the binding.
    rows.push_back(AccessNode::of(AccessRole::Button, "again").identified("row:a", true));

    // Bounds make the toggle's binding present; toggled is set to false here, not left null.
    AccessNode toggle = AccessNode::of(AccessRole::ToggleButton, "Open navigation").identified("remote.nav.toggle", true);
    toggle.bounds = Rect{8, 8, 40, 40};
    toggle.toggled = false;

    // The toolbar comes first, so the toggle's binding is listed first; the list is identified
    // with false, so it carries a node id but yields no binding.
    return AccessNode::of(AccessRole::Window, "Remote")
        .with_children({
            AccessNode::of(AccessRole::Toolbar).with_children({std::move(toggle)}),
            AccessNode::of(AccessRole::List, "Connections").identified("list", false).with_children(std::move(rows)),
            AccessNode::of(AccessRole::TextField, "Search").identified("field:search", true),
        });
}

} // namespace

TEST(AccessNode, NumericIdIsFnv1aOverTheIdBytesAndATrailingFfByte) {
    struct Case {
        std::string_view id;
        std::uint64_t expected;
    };
    // Worked out independently of the code: FNV-1a 64 over the bytes, then 0xFF.
    constexpr Case kCases[] = {
        {"remote.nav.toggle", 0x4423fd9cbbc9033fULL},
        {"", 0xaf64724c8602eb6eULL},
        {"\xc3\xa9", 0x5fec201c1dfca99aULL}, // "é" hashes its two UTF-8 bytes
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(access_node_id(c.id), c.expected);
    }

    // Whether the id is bound or not, node_id is the same hash; the second argument only decides
    // whether the readable id is kept.
    const auto bound = AccessNode::of(AccessRole::Button).identified("remote.nav.toggle", true);
    EXPECT_EQ(bound.node_id, 0x4423fd9cbbc9033fULL);
    EXPECT_EQ(bound.id, "remote.nav.toggle");
    const auto unbound = AccessNode::of(AccessRole::Group).identified("remote.nav.toggle", false);
    EXPECT_EQ(unbound.node_id, 0x4423fd9cbbc9033fULL);
    EXPECT_FALSE(unbound.id.has_value());
}

// The index cast assumes AccessRole's enumerators start at zero in exactly this order, so
// reordering or inserting a role breaks this test.
TEST(AccessNode, RoleNamesAreLowercaseWords) {
    constexpr std::array<std::string_view, 15> kNames = {
        "window", "dialog", "group", "toolbar", "list", "list item", "button", "toggle button", "radio button",
        "text field", "label", "heading", "terminal", "remote screen", "password field",
    };
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        SCOPED_TRACE(kNames[i]);
        EXPECT_EQ(access_role_name(static_cast<AccessRole>(i)), kNames[i]);
    }
}

TEST(AccessNode, ActionNamesRoundTripAndUnknownNamesAreRejected) {
    using K = SemanticActionKind;
    struct Case {
        K kind;
        std::string_view name;
    };
    constexpr Case kCases[] = {
        {K::Activate, "activate"},   {K::Focus, "focus"},
        {K::Toggle, "toggle"},       {K::SetValue, "set-value"},
        {K::ScrollIntoView, "scroll-into-view"}, {K::Increment, "increment"},
        {K::Decrement, "decrement"}, {K::ShowMenu, "show-menu"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(semantic_action_name(c.kind), c.name);
        EXPECT_EQ(semantic_action_from_name(c.name), c.kind);
    }
    // Lookup is exact: case, underscores for hyphens, spaces and trailing whitespace all fail, and
    // so does the empty name.
    for (std::string_view unknown : {"", "Activate", "set_value", "scroll into view", "activate "}) {
        SCOPED_TRACE(unknown);
        EXPECT_FALSE(semantic_action_from_name(unknown).has_value());
    }
}

TEST(AccessNode, BindingsAreDepthFirstOncePerIdWithTheKindsOfTheRole) {
    using K = SemanticActionKind;
    const auto bindings = semantic_action_bindings(sample_tree());
    struct Expected {
        std::string_view id;
        AccessRole role;
        Kinds kinds;
        bool present;
    };
    // Kinds follow the role: toggle and radio buttons get Activate and Toggle, list items add
    // Focus and ScrollIntoView, plain buttons get Activate only, and text fields get Activate,
    // Focus and SetValue.
    const Expected expected[] = {
        {"remote.nav.toggle", AccessRole::ToggleButton, {K::Activate, K::Toggle}, true},
        {"row:a", AccessRole::ListItem, {K::Activate, K::Focus, K::ScrollIntoView}, true},
        {"row:a:connect", AccessRole::Button, {K::Activate}, false},
        {"row:b", AccessRole::ListItem, {K::Activate, K::Focus, K::ScrollIntoView}, false},
        {"field:search", AccessRole::TextField, {K::Activate, K::Focus, K::SetValue}, false},
    };
    // Six nodes are identified with true, and dropping the second row:a leaves five.
    ASSERT_EQ(bindings.size(), std::size(expected)); // the unbound list and the repeated "row:a" have none
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(bindings[i].id, expected[i].id);
        // A binding's node_id is always the hash of its own id, so the duplicate row:a cannot
        // carry a different number.
        EXPECT_EQ(bindings[i].node_id, access_node_id(expected[i].id));
        EXPECT_EQ(bindings[i].role, expected[i].role);
        EXPECT_EQ(bindings[i].kinds, expected[i].kinds);
        EXPECT_EQ(bindings[i].present, expected[i].present);
    }

    // A lone bound node yields its own binding, while an unidentified window yields none.
    const auto radio = semantic_action_bindings(AccessNode::of(AccessRole::RadioButton).identified("r", true));
    ASSERT_EQ(radio.size(), 1U);
    EXPECT_EQ(radio[0].kinds, (Kinds{K::Activate, K::Toggle}));
    EXPECT_TRUE(semantic_action_bindings(AccessNode::of(AccessRole::Window)).empty());
}

TEST(AccessNode, JsonHasEveryKeyInOrderWithNullsForAbsentValues) {
    // The empty value is kept as "" in the output, not turned into null, so empty and absent stay
    // distinct.
    AccessNode leaf = AccessNode::of(AccessRole::ListItem, "alpha").identified("row:a", true);
    leaf.description = "ssh";
    leaf.value = "";
    leaf.selected = true;
    leaf.expanded = true;
    // The root is identified without binding: id is null but node_id is still written, while the
    // group, with no id at all, has a null node_id.
    AccessNode root = AccessNode::of(AccessRole::RemoteScreen)
                          .identified("screen-120", false)
                          .with_children({std::move(leaf), AccessNode::of(AccessRole::Group)});
    root.focused = true;
    root.toggled = false;
    root.modal = true;

    // Optional fields (label, description, value, id, bounds, toggled, expanded) become null when
    // unset, but focused, selected and modal always print as booleans, false by default.
    EXPECT_EQ(access_tree_json(root),
              R"({"role":"remote screen","label":null,"description":null,"value":null,"id":null,)"
              R"("node_id":"0x001d92f670cea06e","bounds":null,)" // zero padded to 16 digits
              R"("focused":true,"selected":false,"toggled":false,"expanded":null,"modal":true,"children":[)"
              R"({"role":"list item","label":"alpha","description":"ssh","value":"","id":"row:a",)"
              R"("node_id":"0xa9d4cfed926efe8b","bounds":null,)"
              R"("focused":false,"selected":true,"toggled":null,"expanded":true,"modal":false,"children":[]},)"
              R"({"role":"group","label":null,"description":null,"value":null,"id":null,"node_id":null,)"
              R"("bounds":null,"focused":false,"selected":false,"toggled":null,"expanded":null,"modal":false,)"
              R"("children":[]}]})");
}

TEST(AccessNode, JsonBoundsAreNumbersThatReadBackEqual) {
    AccessNode root = AccessNode::of(AccessRole::Window);
    root.bounds = Rect{0, 12.25, 64.5, 800};
    // ordered_json keeps keys in document order, so the items() loop below sees the order the
    // serialiser wrote.
    const auto parsed = Json::parse(access_tree_json(root));
    const auto& bounds = parsed.at("bounds");
    ASSERT_TRUE(bounds.is_array());
    ASSERT_EQ(bounds.size(), 4U);
    const double expected[] = {0, 12.25, 64.5, 800};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(bounds[i].is_number());
        EXPECT_EQ(bounds[i].get<double>(), expected[i]);
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"role", "label", "description", "value", "id", "node_id", "bounds",
                                              "focused", "selected", "toggled", "expanded", "modal", "children"}));
}

// Valid escapes and UTF-8 must read back unchanged; a stray invalid byte, or a sequence cut off at
// the end, reads back as one U+FFFD replacement character.
TEST(AccessNode, JsonCarriesAnyTextSafely) {
    // Labels come from connection names and from what remote servers call themselves, so they
    // may hold quotes, control characters or bytes that are not UTF-8.
    struct Case {
        std::string_view label;
        std::string_view read_back;
    };
    constexpr Case kCases[] = {
        {"say \"hi\"\n\t\\", "say \"hi\"\n\t\\"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad \xff end", "bad \xef\xbf\xbd end"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.read_back);
        const auto root = AccessNode::of(AccessRole::Label, std::string(c.label));
        std::string text;
        ASSERT_NO_THROW(text = access_tree_json(root));
        // Parsing without exceptions turns malformed output into a discarded value, so the
        // assertion below can print the offending text.
        const auto parsed = Json::parse(text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << text;
        EXPECT_EQ(parsed.at("label").get<std::string>(), c.read_back);
    }
}

// A password field may hold value and content, but the JSON writes a null value and leaves out the
// text everywhere, while SetValue stays among its binding kinds.
TEST(AccessNode, APasswordFieldTakesValuesButNeverWritesOneOut) {
    auto root = AccessNode::of(AccessRole::Dialog, "Password for box");
    auto field = AccessNode::of(AccessRole::PasswordField, "Password").identified("secret", true);
    field.value = "hunter2";
    field.content = "hunter2";
    root.children.push_back(field);
    const std::string json = access_tree_json(root);
    EXPECT_EQ(json.find("hunter2"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("role":"password field","label":"Password","description":null,"value":null)"),
              std::string::npos)
        << json;
    const auto bindings = semantic_action_bindings(root);
    // The dialog has no id, so the field's is the only binding.
    ASSERT_EQ(bindings.size(), 1U);
    EXPECT_EQ(bindings[0].kinds, (std::vector<SemanticActionKind>{SemanticActionKind::Activate,
                                                                  SemanticActionKind::Focus,
                                                                  SemanticActionKind::SetValue}));
}
