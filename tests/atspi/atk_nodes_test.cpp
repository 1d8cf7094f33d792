// The ATK objects that stand for nodes, driven through ATK's own entry points the way the
// desktop's ATK bridge drives them for a client, against a host that answers from a snapshot.

#include <gtest/gtest.h>

#include <atk/atk.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/atspi/AccessSnapshot.h"
#include "platform/ui/atspi/AtkNodes.h"

#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace {

using pemu_ui::AccessNode;
using pemu_ui::AccessRole;
using pemu_ui::Point;
using pemu_ui::SemanticAction;
using pemu_ui::SemanticActionKind;
using namespace pemu_ui::atspi;

/// A host over one snapshot; set-value actions change the node's value as a widget would.
class SnapshotHost final : public NodeHost {
public:
    // The tree is flattened once. Later lookups and SetValue edits work on this snapshot, not on
    // the AccessNode.
    explicit SnapshotHost(const AccessNode& root) : m_snapshot(flatten(root)) {}
    // Each cached object is detached from the host before the host drops its reference, so nothing
    // is left pointing at a destroyed host.
    ~SnapshotHost() override {
        for (auto& [key, object] : m_objects) {
            detach_object(object);
            g_object_unref(object);
        }
    }
    SnapshotHost(const SnapshotHost&) = delete;
    SnapshotHost& operator=(const SnapshotHost&) = delete;

    const FlatNode* node(std::uint64_t key) override { return m_snapshot.find(key); }
    std::vector<std::uint64_t> children(std::uint64_t key) override { return m_snapshot.children_of(key); }
    // Objects are created lazily and cached, so repeated calls for a key return the same object.
    // An unknown key gives nullptr and caches nothing.
    AtkObject* object(std::uint64_t key) override {
        if (auto it = m_objects.find(key); it != m_objects.end()) {
            return it->second;
        }
        const FlatNode* flat = m_snapshot.find(key);
        if (flat == nullptr) {
            return nullptr;
        }
        AtkObject* made = new_node_object(*this, key, flat->data.role, flat->data.id.has_value());
        m_objects.emplace(key, made);
        return made;
    }
    const std::string& application_name() override { return m_name; }
    // Every action is recorded and reported as handled. Only SetValue changes the snapshot, so
    // later reads through value_of and the ATK objects see the edit; an unknown key makes `at`
    // throw.
    bool act(std::uint64_t key, const SemanticAction& action) override {
        actions.push_back(action);
        if (action.kind == SemanticActionKind::SetValue) {
            m_snapshot.nodes.at(key).data.value = action.value;
        }
        return true;
    }
    Point window_origin() override { return {}; }
    bool window_active() override { return active; }

    /// The object of the first node labelled `label`.
    AtkObject* labelled(const std::string& label) {
        for (const auto& [key, node] : m_snapshot.nodes) {
            if (node.data.label == label) {
                return object(key);
            }
        }
        // This is non-fatal, so the caller gets nullptr and the test goes on to its own
        // assertions.
        ADD_FAILURE() << "no node labelled " << label;
        return nullptr;
    }
    // This returns "" both for a missing label and for a node without a value.
    std::string value_of(const std::string& label) {
        for (const auto& [key, node] : m_snapshot.nodes) {
            if (node.data.label == label) {
                return node.data.value.value_or("");
            }
        }
        return {};
    }

    // Tests read this to check which actions the ATK objects forwarded.
    std::vector<SemanticAction> actions;
    // window_active reports this on every call, so flipping it changes the frame's state at its
    // next query.
    bool active = true;

private:
    AccessSnapshot m_snapshot;
    std::map<std::uint64_t, AtkObject*> m_objects;
    std::string m_name = "Test";
};

// The id is "field:" plus the label, so each field in a test needs its own label.
AccessNode field(const std::string& label, const std::string& value) {
    AccessNode node = AccessNode::of(AccessRole::TextField, label).identified("field:" + label, true);
    node.value = value;
    return node;
}

AccessNode window(std::vector<AccessNode> children) {
    return AccessNode::of(AccessRole::Window, "App").with_children(std::move(children));
}

// Offsets 0 to -1 ask for the whole text. The returned copy belongs to the caller and is freed
// here; null reads as "".
std::string text_of(AtkObject* object) {
    gchar* text = atk_text_get_text(ATK_TEXT(object), 0, -1);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

// The inserted text is cut at the asked length, but never past its terminator and never inside a
// character. Invalid bytes reject the whole insert. The position advances by characters: "x" plus
// the two-byte character moves it from 1 to 3, not 4.
TEST(AtkNodes, InsertedTextTakesWholeCharactersWithinTheStringWhateverLengthIsAsked) {
    struct Case {
        const char* name;
        const char* inserted;
        gint length;
        const char* expected; ///< the field's text afterwards ("ab" before, inserted at 1)
        gint position_after;
    };
    constexpr Case kCases[] = {
        {"all of it", "xy", -1, "axyb", 3},
        {"part of it", "xyz", 2, "axyb", 3},
        {"longer than the string", "xy", 4096, "axyb", 3},
        {"cutting a two-byte character", "x\xC3\xA9", 2, "axb", 2},
        {"cutting a four-byte character", "\xF0\x9F\x98\x80", 3, "ab", 1},
        {"ending on a whole character", "x\xC3\xA9", 3, "ax\xC3\xA9" "b", 3},
        {"nothing", "xy", 0, "ab", 1},
        {"bad bytes before the end", "x\xFFy", -1, "ab", 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SnapshotHost host(window({field("Name", "ab")}));
        AtkObject* entry = host.labelled("Name");
        ASSERT_TRUE(ATK_IS_EDITABLE_TEXT(entry));
        // The string lives on the heap at its exact size, so reading past it is caught.
        const std::unique_ptr<char[]> exact(new char[std::strlen(c.inserted) + 1]);
        std::memcpy(exact.get(), c.inserted, std::strlen(c.inserted) + 1);
        // Position 1 lies between "a" and "b".
        gint position = 1;
        // value_of reads the snapshot, which only act's SetValue changes, so each insertion must
        // reach the host as a SetValue of the whole new text.
        atk_editable_text_insert_text(ATK_EDITABLE_TEXT(entry), exact.get(), c.length, &position);
        EXPECT_EQ(host.value_of("Name"), c.expected);
        EXPECT_EQ(position, c.position_after);
    }
}

TEST(AtkNodes, ATerminalReadsItsRowsAsLines) {
    AccessNode terminal = AccessNode::of(AccessRole::Terminal, "Interactive SSH terminal");
    // The caret is a character offset: 20 is the space after the last "$".
    terminal.content = "$ ls\nnotes.txt  \xD0\xB4\xD0\xB0\n$ ";
    terminal.caret = 20;
    SnapshotHost host(window({terminal}));
    AtkObject* object = host.labelled("Interactive SSH terminal");
    ASSERT_TRUE(ATK_IS_TEXT(object));
    // A terminal gives text but takes no edits.
    EXPECT_FALSE(ATK_IS_EDITABLE_TEXT(object));
    EXPECT_EQ(text_of(object), "$ ls\nnotes.txt  \xD0\xB4\xD0\xB0\n$ ");
    // 21 counts characters. The two two-byte characters make 23 bytes.
    EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(object)), 21);
    EXPECT_EQ(atk_text_get_caret_offset(ATK_TEXT(object)), 20);

    // Offsets in characters: "$ ls" 0-3, '\n' 4, "notes.txt  да" 5-17, '\n' 18, "$ " 19-20.
    struct Case {
        gint offset;
        AtkTextBoundary boundary;
        const char* line;
        gint start;
        gint end;
    };
    // LINE_START lines include their trailing newline. The newline at offset 4 belongs to the
    // first line, and offset 21 (the end of the text) maps to the last line. LINE_END lines start
    // at the previous newline instead, as offset 7 → 4..18 shows.
    const Case kCases[] = {
        {0, ATK_TEXT_BOUNDARY_LINE_START, "$ ls\n", 0, 5},
        {4, ATK_TEXT_BOUNDARY_LINE_START, "$ ls\n", 0, 5},
        {5, ATK_TEXT_BOUNDARY_LINE_START, "notes.txt  \xD0\xB4\xD0\xB0\n", 5, 19},
        {20, ATK_TEXT_BOUNDARY_LINE_START, "$ ", 19, 21},
        {21, ATK_TEXT_BOUNDARY_LINE_START, "$ ", 19, 21},
        {0, ATK_TEXT_BOUNDARY_LINE_END, "$ ls", 0, 4},
        {7, ATK_TEXT_BOUNDARY_LINE_END, "\nnotes.txt  \xD0\xB4\xD0\xB0", 4, 18},
        {20, ATK_TEXT_BOUNDARY_LINE_END, "\n$ ", 18, 21},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " boundary " << c.boundary);
        gint start = -1;
        gint end = -1;
        // The bridge still serves clients that ask by boundary.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gchar* line = atk_text_get_text_at_offset(ATK_TEXT(object), c.offset, c.boundary, &start, &end);
        G_GNUC_END_IGNORE_DEPRECATIONS
        EXPECT_STREQ(line, c.line);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        g_free(line);
    }
    gint start = -1;
    gint end = -1;
    // The granularity call at offset 6 must return the same line as LINE_START.
    gchar* line = atk_text_get_string_at_offset(ATK_TEXT(object), 6, ATK_TEXT_GRANULARITY_LINE, &start, &end);
    EXPECT_STREQ(line, "notes.txt  \xD0\xB4\xD0\xB0\n");
    g_free(line);
}

TEST(AtkNodes, ListItemsOfferNoNumberAndGiveTheirValueAsText) {
    AccessNode row = AccessNode::of(AccessRole::ListItem, "Lab router").identified("row:1", true);
    row.value = "admin@192.0.2.7:22";
    SnapshotHost host(window({AccessNode::of(AccessRole::List, "Saved").with_children({row})}));
    AtkObject* object = host.labelled("Lab router");
    // A list item's value is a string such as an address, so it offers no AtkValue number.
    EXPECT_FALSE(ATK_IS_VALUE(object));
    EXPECT_TRUE(ATK_IS_ACTION(object));
    AtkAttributeSet* attributes = atk_object_get_attributes(object);
    // The attribute set is copied before it is freed. A missing attribute would read as "" through
    // operator[].
    std::map<std::string, std::string> found;
    for (GSList* it = attributes; it != nullptr; it = it->next) {
        const auto* attribute = static_cast<const AtkAttribute*>(it->data);
        found[attribute->name] = attribute->value;
    }
    atk_attribute_set_free(attributes);
    EXPECT_EQ(found["id"], "row:1");
    EXPECT_EQ(found["value"], "admin@192.0.2.7:22");
}

TEST(AtkNodes, TheFrameIsActiveOnlyWhileTheWindowHasFocusAndSaysWhenThatChanges) {
    SnapshotHost host(window({field("Name", "")}));
    AtkObject* frame = host.labelled("App");
    ASSERT_TRUE(ATK_IS_WINDOW(frame));
    const auto active = [&] {
        AtkStateSet* states = atk_object_ref_state_set(frame);
        const bool on = atk_state_set_contains_state(states, ATK_STATE_ACTIVE) != FALSE;
        g_object_unref(states);
        return on;
    };
    EXPECT_TRUE(active());
    // The state set is built anew on each request, so it reflects the flag at once.
    host.active = false;
    EXPECT_FALSE(active());

    std::vector<std::string> heard;
    // Unary plus turns the captureless lambda into the plain function pointer that G_CALLBACK
    // needs.
    const auto record = +[](AtkObject* /*object*/, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back("event");
    };
    g_signal_connect(frame, "activate", G_CALLBACK(record), &heard);
    const gulong deactivated = g_signal_connect(frame, "deactivate", G_CALLBACK(record), &heard);
    // One event means "deactivate" fired and "activate" did not.
    notify_window_active(frame, false);
    ASSERT_EQ(heard.size(), 1u);
    g_signal_handler_disconnect(frame, deactivated);
    // Once the deactivate handler is disconnected, the second event can only come from "activate".
    notify_window_active(frame, true);
    EXPECT_EQ(heard.size(), 2u);
}

} // namespace

// A password field advertises text and editability, but reads as empty whatever its value. Typing
// still reaches the host as a single SetValue action.
TEST(AtkNodes, APasswordFieldIsPasswordTextThatTakesTextButNeverGivesItsOwn) {
    AccessNode field = AccessNode::of(AccessRole::PasswordField, "Password").identified("secret", true);
    field.value = "hunter2";
    SnapshotHost host(window({field}));
    AtkObject* object = host.labelled("Password");
    EXPECT_EQ(atk_object_get_role(object), ATK_ROLE_PASSWORD_TEXT);
    ASSERT_TRUE(ATK_IS_TEXT(object));
    EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(object)), 0);
    gchar* text = atk_text_get_text(ATK_TEXT(object), 0, -1);
    EXPECT_STREQ(text, "");
    g_free(text);
    AtkStateSet* states = atk_object_ref_state_set(object);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_EDITABLE));
    g_object_unref(states);
    ASSERT_TRUE(ATK_IS_EDITABLE_TEXT(object));
    atk_editable_text_set_text_contents(ATK_EDITABLE_TEXT(object), "typed");
    ASSERT_EQ(host.actions.size(), 1U);
    EXPECT_EQ(host.actions[0].kind, SemanticActionKind::SetValue);
    EXPECT_EQ(host.actions[0].value, "typed");
}
