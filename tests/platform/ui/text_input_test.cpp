/*
 * Exercises the single-line TextInput through a fixture that lays it out in a fixed rectangle,
 * focuses it, and feeds it synthesized events via handle_event, using a real TextRenderer and an
 * in-memory clipboard. The helpers build key, commit, composition and pointer events in the
 * platform's shape, so a key carries text only when no command modifier is held. Table-driven
 * cases check text, caret and selection after key sequences; further tests cover responses, the
 * clipboard, line-breaking input, physical-key shortcuts, focus counting, filtering, the byte cap,
 * composition, mouse selection, scrolling, drawing and masking. Pixel positions come from the
 * renderer's own caret_rect, so expectations follow whatever font it lays out.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "platform/ui/RecordingScene.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Theme.h"

using namespace pemu_ui;

namespace {

// Modifiers is built positionally, and these five sets are the only combinations the tests use;
// the table below expects both kCtrl and kSuper to count as command modifiers.
constexpr Modifiers kNone{};
constexpr Modifiers kShift{false, true, false, false};
constexpr Modifiers kCtrl{true, false, false, false};
constexpr Modifiers kCtrlShift{true, true, false, false};
constexpr Modifiers kSuper{false, false, false, true};

// Only Space is given text, so it types a space through the same path as a character key; every
// other named key acts purely as a command, such as a caret move or a deletion.
Event named(NamedKey key, Modifiers modifiers = kNone) {
    KeyEvent e;
    e.key = LogicalKey::of(key);
    e.modifiers = modifiers;
    if (key == NamedKey::Space) {
        e.text = " ";
    }
    return e;
}

/// A character key: without a command modifier it also carries its text, as SDL delivers it.
Event character(const std::string& c, Modifiers modifiers = kNone) {
    KeyEvent e;
    e.key = LogicalKey::of(c);
    e.modifiers = modifiers;
    // Shortcut presses get no text, so Ctrl+V cannot also insert a "v"; a plain or shifted key
    // carries both its key and its text.
    if (!is_command(modifiers)) {
        e.text = c;
    }
    return e;
}

/// Text committed by an input method, without a key of its own.
Event committed(const std::string& text) {
    // Leaving the key at its default models a commit that arrives with no key press, so the input
    // must insert it from the text alone.
    KeyEvent e;
    e.text = text;
    return e;
}

// The cursor is a byte offset into the pending text; the tests below send an empty text to cancel
// a composition.
Event composing(const std::string& text, std::size_t cursor) { return TextEditing{text, cursor}; }

/// A shortcut on a key whose layout character is `c`, on the physical key `code`.
Event physical(const std::string& c, std::string_view code, Modifiers modifiers) {
    KeyEvent e;
    e.key = LogicalKey::of(c);
    e.code = code;
    e.modifiers = modifiers;
    return e;
}

// clicks counts successive clicks: the tests use 2 to select a word and 3 to select everything.
Event press(Point at, std::uint8_t clicks = 1, Modifiers modifiers = kNone) {
    PointerButtonEvent e;
    e.position = at;
    e.clicks = clicks;
    e.modifiers = modifiers;
    return e;
}

// Only the position and the Released state are set; the tests send a release to end a drag before
// the next press.
Event release(Point at) {
    PointerButtonEvent e;
    e.position = at;
    e.state = ButtonState::Released;
    return e;
}

// Every test starts with the input laid out in kRect and focused, so keys are taken unless a test
// unfocuses the input first.
class TextInputTest : public testing::Test {
protected:
    TextInputTest() {
        m_input.apply_layout_external(kRect);
        m_input.set_focused(true);
    }

    // Routes each event through the fixture's renderer and clipboard, so copy, cut and paste can
    // be observed through m_clipboard.
    TextInputResponse send(const Event& event) { return m_input.handle_event(event, m_text, m_clipboard); }
    void send_all(const std::vector<Event>& events) {
        for (const auto& e : events) {
            send(e);
        }
    }
    /// The x of the caret before byte `index` in window coordinates, with the current scroll.
    double x_of(std::size_t index) {
        // Converts a caret offset in the unscrolled text to window x by adding the rectangle's
        // left edge and subtracting the scroll. Tests click at x_of(i) + 1 to land just right of
        // boundary i; e.g. with no scroll and a caret offset of 30, x_of is 10 + 30 = 40 and the
        // click goes at 41.
        return kRect.x0 - m_input.scroll_offset() + m_text.caret_rect(m_input.text(), TextStyle{14}, index).x0;
    }

    // 200 wide and 30 high from (10, 10), so the y of 25 used by pointer tests lies inside and
    // kRect.x1 + 5 lies outside.
    static constexpr Rect kRect{10, 10, 210, 40};
    TextRenderer m_text;
    MemoryClipboard m_clipboard;
    // The placeholder is what the empty-field drawing case expects to see in the muted colour.
    TextInput m_input = TextInput::local().with_placeholder("hostname or IP");
};

} // namespace

TEST_F(TextInputTest, KeySequencesEditTheText) {
    struct Case {
        const char* name;
        std::string initial;
        std::size_t cursor;
        std::vector<Event> keys;
        std::string text;
        std::size_t caret;
        std::size_t anchor;
    };
    const std::string e_acute = "e\xCC\x81"; // e + combining acute: one grapheme, two scalars
    const std::string ka_i = "\xE0\xA4\x95\xE0\xA4\xBF"; // Devanagari ka + vowel sign i: one cluster
    // Each case seeds the text and a caret byte offset, replays the keys, then expects the text,
    // the caret and the selection between caret and anchor; equal values mean nothing stays
    // selected. Backspace after the four-byte emoji at 5 removes bytes 1 to 5, leaving "ab" with
    // caret 1, while in ka_i it removes only the last three bytes, yet the left arrow from 6 still
    // jumps to 0.
    const Case kCases[] = {
        {"typing", "", 0, {character("h"), character("\xC3\xA9"), character("y"), named(NamedKey::Space), character("!")},
         "h\xC3\xA9y !", 6, 6},
        {"backspace in the middle", "hello", 5, {named(NamedKey::ArrowLeft), named(NamedKey::ArrowLeft),
         named(NamedKey::Backspace)}, "helo", 2, 2},
        {"backspace removes a whole emoji", "a\xF0\x9F\x98\x80" "b", 5, {named(NamedKey::Backspace)}, "ab", 1, 1},
        {"backspace removes a whole Latin cluster", "a" + e_acute, 4, {named(NamedKey::Backspace)},
         "a", 1, 1},
        // Scripts typed a character at a time lose the last one: the vowel sign, not the syllable.
        {"backspace in Devanagari removes the vowel sign", ka_i, 6, {named(NamedKey::Backspace)},
         "\xE0\xA4\x95", 3, 3},
        {"backspace in Thai removes the vowel mark", "\xE0\xB8\x81\xE0\xB8\xB5", 6,
         {named(NamedKey::Backspace)}, "\xE0\xB8\x81", 3, 3},
        {"arrows still step over a Devanagari cluster", ka_i, 6, {named(NamedKey::ArrowLeft)}, ka_i, 0, 0},
        {"arrows step over a grapheme", e_acute + "x", 3, {named(NamedKey::ArrowLeft), named(NamedKey::Delete)}, "x", 0, 0},
        {"right arrow at the end stays", "ab", 2, {named(NamedKey::ArrowRight)}, "ab", 2, 2},
        {"backspace at the start does nothing", "ab", 0, {named(NamedKey::Backspace)}, "ab", 0, 0},
        {"home and end", "abc", 1, {named(NamedKey::Home), character("x"), named(NamedKey::End), character("y")},
         "xabcy", 5, 5},
        {"shift selects, typing replaces", "hello", 5, {named(NamedKey::ArrowLeft, kShift),
         named(NamedKey::ArrowLeft, kShift), character("p")}, "help", 4, 4},
        {"shift+home selects to the start", "abc", 2, {named(NamedKey::Home, kShift)}, "abc", 0, 2},
        {"left collapses a selection to its start", "abcd", 4, {named(NamedKey::ArrowLeft, kShift),
         named(NamedKey::ArrowLeft, kShift), named(NamedKey::ArrowLeft)}, "abcd", 2, 2},
        {"right collapses a selection to its end", "abcd", 0, {named(NamedKey::End, kShift),
         named(NamedKey::ArrowRight)}, "abcd", 4, 4},
        {"ctrl+left by words", "connect to host", 15, {named(NamedKey::ArrowLeft, kCtrl),
         named(NamedKey::ArrowLeft, kCtrl)}, "connect to host", 8, 8},
        {"ctrl+right to the word's end", "connect to host", 0, {named(NamedKey::ArrowRight, kCtrl),
         named(NamedKey::ArrowRight, kCtrl)}, "connect to host", 10, 10},
        {"ctrl+shift+left selects a word", "to host", 7, {named(NamedKey::ArrowLeft, kCtrlShift)}, "to host", 3, 7},
        {"ctrl+backspace deletes a word", "open remote desk", 16, {named(NamedKey::Backspace, kCtrl)},
         "open remote ", 12, 12},
        {"ctrl+delete deletes to the word's end", "open remote", 0, {named(NamedKey::Delete, kCtrl)}, " remote", 0, 0},
        {"backspace deletes a selection", "abcdef", 1, {named(NamedKey::End, kShift), named(NamedKey::Backspace)},
         "a", 1, 1},
        {"ctrl+a selects all, typing replaces", "old", 1, {character("a", kCtrl), character("n")}, "n", 1, 1},
        {"the command key counts as ctrl", "old", 1, {character("A", kSuper), named(NamedKey::Delete)}, "", 0, 0},
        {"ctrl+letters the input does not use change nothing", "ab", 2, {character("n", kCtrl), character("w", kCtrl)},
         "ab", 2, 2},
        {"tab, enter and escape are left to the owner", "ab", 2, {named(NamedKey::Tab), named(NamedKey::Enter),
         named(NamedKey::Escape)}, "ab", 2, 2},
        {"committed input-method text", "ab", 1, {committed("\xE4\xBB\xAE\xE5\x90\x8D")},
         "a\xE4\xBB\xAE\xE5\x90\x8D" "b", 7, 7},
    };
    // The cases share one input, so each first resets the text and then the caret. Worked runs:
    // "ctrl+left by words" goes 15 → 11 → 8, "ctrl+right" goes 0 → 7 → 10, and "ctrl+backspace"
    // from 16 removes only "desk", keeping the space and leaving the caret at 12.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        m_input.set_text(c.initial);
        m_input.set_cursor_pos(c.cursor);
        send_all(c.keys);
        EXPECT_EQ(m_input.text(), c.text);
        EXPECT_EQ(m_input.cursor_pos(), c.caret);
        // selection() gives the ordered pair whichever way the selection was made, hence the min
        // and max; e.g. shift+home from 2 gives (0, 2).
        const auto [from, to] = m_input.selection();
        EXPECT_EQ(std::min(c.caret, c.anchor), from);
        EXPECT_EQ(std::max(c.caret, c.anchor), to);
    }
}

TEST_F(TextInputTest, ResponsesSayWhatWasConsumedAndWhatChanged) {
    m_input.set_text("ab");
    struct Case {
        const char* name;
        Event event;
        bool consumed;
        bool changed;
    };
    // The cases run in order on the same input, so "typing" leaves "abc" for the rest. Unused
    // shortcuts, Enter, key releases and wheel events are declined so the owner can act on them,
    // while copy with nothing selected is still taken.
    const Case kCases[] = {
        {"typing", character("c"), true, true},
        {"caret move", named(NamedKey::ArrowLeft), true, false},
        {"key release", [] { KeyEvent e; e.state = KeyState::Released; e.key = LogicalKey::of("c"); return Event{e}; }(),
         false, false},
        {"ctrl+n", character("n", kCtrl), false, false},
        {"enter", named(NamedKey::Enter), false, false},
        {"ctrl+c without selection", character("c", kCtrl), true, false},
        {"wheel", WheelEvent{}, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto response = send(c.event);
        EXPECT_EQ(response.consumed, c.consumed);
        EXPECT_EQ(response.text_changed, c.changed);
    }
}

TEST_F(TextInputTest, AnUnfocusedInputTakesNoKeysOrCompositions) {
    m_input.set_text("ab");
    m_input.set_focused(false);
    // Plain keys, editing keys, compositions and the paste shortcut are all declined once focus is
    // gone, and caret_rect then reports none.
    for (const Event& e : {character("x"), named(NamedKey::Backspace), composing("k", 1), character("v", kCtrl)}) {
        EXPECT_FALSE(send(e).consumed);
    }
    EXPECT_EQ(m_input.text(), "ab");
    EXPECT_EQ(m_input.caret_rect(), std::nullopt);
}

TEST_F(TextInputTest, ClipboardShortcutsCopyCutAndPaste) {
    m_input.set_text("user@host");
    m_input.set_cursor_pos(4);
    // With the caret at 4, shift+home selects "user" and Ctrl+C copies it without touching the
    // text.
    send_all({named(NamedKey::Home, kShift), character("c", kCtrl)});
    EXPECT_EQ(m_clipboard.text(), "user");
    EXPECT_EQ(m_input.text(), "user@host");
    // End collapses the selection, so the paste appends rather than replaces.
    send_all({named(NamedKey::End), character("v", kCtrl)});
    EXPECT_EQ(m_input.text(), "user@hostuser");
    // Four shifted left steps select the appended "user"; the command-key cut removes it and
    // leaves it on the clipboard.
    send_all({named(NamedKey::ArrowLeft, kShift), named(NamedKey::ArrowLeft, kShift), named(NamedKey::ArrowLeft, kShift),
              named(NamedKey::ArrowLeft, kShift), character("x", kSuper)});
    EXPECT_EQ(m_input.text(), "user@host");
    EXPECT_EQ(m_clipboard.text(), "user");
    // Shift+Insert pastes like Ctrl+V, here at the start of the text.
    send_all({named(NamedKey::Home), named(NamedKey::Insert, kShift)});
    EXPECT_EQ(m_input.text(), "useruser@host");
    // Copying nothing keeps what the clipboard held.
    send(character("c", kCtrl));
    EXPECT_EQ(m_clipboard.text(), "user");
}

TEST_F(TextInputTest, PastedTextBecomesOneCleanLine) {
    struct Case {
        const char* name;
        std::string clipboard;
        std::string text;
    };
    // Each case pastes into an empty field. Only control characters are dropped, so the printable
    // "[2J" after a dropped control stays; the stray 0xFF becomes a three-byte replacement
    // sequence, which gives a length of 5.
    const Case kCases[] = {
        {"line breaks dropped", "host\r\nname\n", "hostname"},
        {"tab becomes a space", "a\tb", "a b"},
        {"control characters dropped", "a\x07" "b\x1B[2Jc\x7F", "ab[2Jc"},
        {"C1 controls dropped", "a\xC2\x85" "b", "ab"},
        {"line and paragraph separators dropped", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "abc"},
        {"malformed UTF-8 repaired", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        m_input.set_text("");
        m_clipboard.set_text(c.clipboard);
        send(character("v", kCtrl));
        EXPECT_EQ(m_input.text(), c.text);
        // cursor_pos is a byte offset, so after a paste into an empty field it equals the byte
        // length of the kept text.
        EXPECT_EQ(m_input.cursor_pos(), c.text.size());
    }
}

// A field is one line whichever way text arrives: typed, composed, or set (as automation and
// assistive tools set it).
TEST_F(TextInputTest, LineSeparatorsNeverEnterTheField) {
    // Each separator is tried through set_text, a typed key, an input-method commit and a
    // composition.
    const std::string separators[] = {"\xE2\x80\xA8", "\xE2\x80\xA9", "\xC2\x85", "\x0B", "\x0C", "\r", "\n"};
    for (const auto& separator : separators) {
        SCOPED_TRACE(testing::PrintToString(separator));
        m_input.set_text("a" + separator + "b");
        EXPECT_EQ(m_input.text(), "ab");
        // A key whose text is only a separator leaves the text unchanged.
        EXPECT_FALSE(send(character(separator)).text_changed);
        send(committed("c" + separator));
        EXPECT_EQ(m_input.text(), "abc");
        send(composing(separator + "d", 0));
        EXPECT_EQ(m_input.preedit(), "d");
        // Cancelling the composition keeps its preedit from carrying into the next separator's
        // round.
        send(composing("", 0));
    }
}

// On a Cyrillic or Greek layout the keys give letters that name no shortcut; the physical key's
// place on a US keyboard does, as users of those layouts expect. A Latin layout's own letter
// still wins.
TEST_F(TextInputTest, ShortcutsWorkByPhysicalKeyOnNonLatinLayouts) {
    m_input.set_text("user@host");
    send(physical("\xD1\x84", "KeyA", kCtrl)); // Cyrillic ef on the A key
    EXPECT_EQ(m_input.selected_text(), "user@host");
    send(physical("\xCF\x88", "KeyC", kCtrl)); // Greek psi on the C key
    EXPECT_EQ(m_clipboard.text(), "user@host");
    // End drops the select-all, so the next paste appends.
    send(named(NamedKey::End));
    send(physical("\xD0\xBC", "KeyV", kCtrl)); // Cyrillic em on the V key
    EXPECT_EQ(m_input.text(), "user@hostuser@host");
    // The command key on the A position selects all, so the following cut empties the field.
    send(physical("\xD1\x84", "KeyA", kSuper));
    send(physical("\xD1\x87", "KeyX", kCtrl)); // Cyrillic che on the X key
    EXPECT_EQ(m_input.text(), "");
    EXPECT_EQ(m_clipboard.text(), "user@hostuser@host");

    // AZERTY: the physical Q key gives "a", and Ctrl+A is what the user pressed.
    m_input.set_text("abc");
    send(physical("a", "KeyQ", kCtrl));
    EXPECT_EQ(m_input.selected_text(), "abc");
    // A key that gives no letter and no character names no shortcut.
    m_input.set_text("abc");
    EXPECT_FALSE(send(physical("1", "KeyA", kCtrl)).text_changed);
    EXPECT_EQ(m_input.selected_text(), "");
}

// Moving focus to another input must reset the platform's input method, which the window does
// whenever this count moves.
TEST_F(TextInputTest, FocusChangesAreCountedWhenFocusReallyMoves) {
    TextInput other = TextInput::local();
    // Laid out below kRect, so clicks at y 60 hit only this input.
    other.apply_layout_external(Rect{10, 50, 210, 80});
    // focus_changes is shared by every input, so the test checks deltas from start rather than
    // absolute counts.
    const auto start = TextInput::focus_changes();
    // Refocusing an already focused input is not a move and leaves the count unchanged.
    m_input.set_focused(true); // already focused
    EXPECT_EQ(TextInput::focus_changes(), start);
    m_input.set_focused(false);
    EXPECT_EQ(TextInput::focus_changes(), start + 1);
    // A press inside the other input focuses it and counts once more.
    other.handle_event(press({20, 60}), m_text, m_clipboard);
    EXPECT_TRUE(other.focused());
    EXPECT_EQ(TextInput::focus_changes(), start + 2);
    other.handle_event(release({20, 60}), m_text, m_clipboard);
    // A second press on the already focused input adds nothing.
    other.handle_event(press({30, 60}), m_text, m_clipboard);
    EXPECT_EQ(TextInput::focus_changes(), start + 2);
}

TEST_F(TextInputTest, FilterKeepsOnlyWhatItAccepts) {
    // The filter sees one code point at a time; only ASCII digits pass.
    m_input.set_filter([](char32_t c) { return c >= U'0' && c <= U'9'; });
    m_input.set_text("");
    send_all({character("8"), character("a"), character("0"), character("b")});
    EXPECT_EQ(m_input.text(), "80");
    EXPECT_EQ(m_input.cursor_pos(), 2U);
    // A refused key is still the field's: it must not leak to shortcuts such as "/".
    EXPECT_TRUE(send(character("/")).consumed);
    // From this paste only 1, 2 and 3 survive: "a" and the two-byte character both fail the ASCII
    // digit test. The survivors land at the caret after "80".
    m_clipboard.set_text("1a2\xD9\xA3" "3");
    send(character("v", kCtrl));
    EXPECT_EQ(m_input.text(), "80123");
    // A paste that is refused entirely keeps the selection it would have replaced.
    send(named(NamedKey::Home, kShift));
    m_clipboard.set_text("abc");
    EXPECT_FALSE(send(character("v", kCtrl)).text_changed);
    // Shift+Home had selected all five bytes of "80123"; the refused paste leaves that span (0, 5)
    // in place.
    EXPECT_EQ(m_input.selection(), (std::pair<std::size_t, std::size_t>{0, 5}));
}

TEST_F(TextInputTest, TextIsCappedOnACharacterBoundary) {
    // Oversized text is cut at kMaxTextBytes; the letters are all one byte, so exactly the cap
    // remains.
    m_input.set_text(std::string(TextInput::kMaxTextBytes + 100, 'a'));
    EXPECT_EQ(m_input.text().size(), TextInput::kMaxTextBytes);
    // A full field refuses even one more byte.
    EXPECT_FALSE(send(character("b")).text_changed);
    send_all({named(NamedKey::Backspace), named(NamedKey::Backspace)});
    send(character("\xF0\x9F\x98\x80")); // four bytes never fit into two
    EXPECT_EQ(m_input.text().size(), TextInput::kMaxTextBytes - 2);
    // A two-byte character fits the two freed bytes exactly, reaching the cap again as the last
    // two bytes.
    send(character("\xC3\xA9"));
    EXPECT_EQ(m_input.text().size(), TextInput::kMaxTextBytes);
    EXPECT_EQ(m_input.text().substr(m_input.text().size() - 2), "\xC3\xA9");
}

TEST_F(TextInputTest, CompositionIsShownAtTheCaretUntilCommitted) {
    m_input.set_text("ab");
    m_input.set_cursor_pos(1);
    // The three-byte preedit goes in at caret 1; its cursor of 3 sits at its end, and the text
    // itself stays unchanged.
    EXPECT_TRUE(send(composing("\xE3\x81\x8B", 3)).consumed);
    EXPECT_EQ(m_input.preedit(), "\xE3\x81\x8B");
    EXPECT_EQ(m_input.text(), "ab");
    // Editing keys go to the input method while it composes.
    EXPECT_FALSE(send(named(NamedKey::Backspace)).text_changed);
    EXPECT_EQ(m_input.text(), "ab");

    RecordingScene scene;
    m_input.draw(scene, m_text);
    ASSERT_EQ(scene.texts().size(), 1U);
    // Drawing splices the preedit into the text at the caret, as one run.
    EXPECT_EQ(scene.texts()[0].text, "a\xE3\x81\x8B" "b");
    const Rect caret = *m_input.caret_rect();
    // The caret is measured in the combined run: caret 1 plus the preedit's 3 bytes gives byte 4.
    EXPECT_NEAR(caret.x0, kRect.x0 + m_text.caret_rect("a\xE3\x81\x8B" "b", TextStyle{14}, 4).x0, 0.01);
    // The composition is underlined: a thin fill from its start to its end.
    bool underlined = false;
    for (const auto& op : scene.ops()) {
        if (const auto* fill = std::get_if<RecordingScene::Fill>(&op)) {
            const auto& r = std::get<RectShape>(fill->shape).rect;
            // A one-pixel-high fill that starts left of the caret and reaches it counts as the
            // underline.
            underlined |= r.height() == 1 && r.x0 < caret.x0 && r.x1 >= caret.x0 - 0.01;
        }
    }
    EXPECT_TRUE(underlined);

    send(committed("\xE4\xBB\xAE"));
    EXPECT_EQ(m_input.preedit(), "");
    EXPECT_EQ(m_input.text(), "a\xE4\xBB\xAE" "b");
    // The three committed bytes land after "a", moving the caret from 1 to 4.
    EXPECT_EQ(m_input.cursor_pos(), 4U);
    send(composing("x", 1));
    send(composing("", 0)); // cancelled
    EXPECT_EQ(m_input.text(), "a\xE4\xBB\xAE" "b");
    EXPECT_EQ(m_input.preedit(), "");
}

TEST_F(TextInputTest, ClicksPlaceTheCaretAndSelectWordsOrEverything) {
    m_input.set_text("ssh admin@example");
    // Unfocused first, so the click must also take focus.
    m_input.set_focused(false);
    const double y = 25;
    // Clicking one pixel right of boundary 3 places the caret at 3.
    EXPECT_TRUE(send(press({x_of(3) + 1, y})).consumed);
    EXPECT_TRUE(m_input.focused());
    EXPECT_EQ(m_input.cursor_pos(), 3U);
    send(release({x_of(3) + 1, y}));
    // A double click inside "ssh" selects that word; a triple click selects the whole text.
    send(press({x_of(1) + 1, y}, 2));
    EXPECT_EQ(m_input.selected_text(), "ssh");
    send(press({x_of(1) + 1, y}, 3));
    EXPECT_EQ(m_input.selected_text(), "ssh admin@example");
    // A plain click at 2 and then a shift-click at 6 extend the selection from 2 to 6, giving "h
    // ad".
    send(press({x_of(2) + 1, y}));
    send(press({x_of(6) + 1, y}, 1, kShift));
    EXPECT_EQ(m_input.selected_text(), "h ad");
    // Outside the rectangle and other buttons: not the input's.
    EXPECT_FALSE(send(press({kRect.x1 + 5, y})).consumed);
    PointerButtonEvent secondary;
    secondary.button = PointerButton::Secondary;
    secondary.position = {x_of(1), y};
    EXPECT_FALSE(send(secondary).consumed);
    EXPECT_EQ(m_input.selected_text(), "h ad");
}

TEST_F(TextInputTest, DraggingSelectsAndKeepsGoingOutsideTheRectangle) {
    m_input.set_text("drag me");
    // Pressing at 2 and moving to 4 selects bytes 2 to 4, which is "ag".
    send(press({x_of(2) + 1, 25}));
    EXPECT_TRUE(send(PointerMoved{{x_of(4) + 1, 25}}).consumed);
    EXPECT_EQ(m_input.selected_text(), "ag");
    // Past the right edge the drag clamps to the end (bytes 2 to 7); past the left edge it clamps
    // to 0 (bytes 0 to 2).
    send(PointerMoved{{kRect.x1 + 300, 400}});
    EXPECT_EQ(m_input.selected_text(), "ag me");
    send(PointerMoved{{kRect.x0 - 300, -50}});
    EXPECT_EQ(m_input.selected_text(), "dr");
    // The release is consumed even outside the rectangle, and once the drag has ended further
    // moves are ignored.
    EXPECT_TRUE(send(release({0, 0})).consumed);
    EXPECT_FALSE(send(PointerMoved{{kRect.x1 + 300, 25}}).consumed);
    EXPECT_EQ(m_input.selected_text(), "dr");
    // After a double click the selection grows by whole words, either way.
    m_input.set_text("one two three four");
    // A double press at index 5 selects "two"; dragging then keeps that word and adds whole words
    // toward the pointer in either direction.
    send(press({x_of(5) + 1, 25}, 2));
    EXPECT_EQ(m_input.selected_text(), "two");
    send(PointerMoved{{x_of(10) + 1, 25}});
    EXPECT_EQ(m_input.selected_text(), "two three");
    send(PointerMoved{{x_of(1) + 1, 25}});
    EXPECT_EQ(m_input.selected_text(), "one two");
    send(release({0, 0}));
    // Losing window focus ends a drag whose release may never come.
    send(press({x_of(2) + 1, 25}));
    send(FocusChanged{false});
    EXPECT_FALSE(send(PointerMoved{{kRect.x1, 25}}).consumed);
}

TEST_F(TextInputTest, ScrollingKeepsTheCaretVisible) {
    // The string is meant to overflow kRect's width, so a caret at its end needs a positive
    // scroll.
    const std::string long_text = "a-very-long-hostname.example.internal.company.org";
    m_input.set_text(long_text);
    // True when the caret lies horizontally within the rectangle, with 0.01 of slack for rounding.
    const auto caret_inside = [&] {
        const Rect caret = *m_input.caret_rect();
        return caret.x0 >= kRect.x0 - 0.01 && caret.x1 <= kRect.x1 + 0.01;
    };
    RecordingScene scene;
    m_input.draw(scene, m_text);
    // Drawing leaves a positive scroll with the caret inside the rectangle.
    EXPECT_GT(m_input.scroll_offset(), 0);
    EXPECT_TRUE(caret_inside());
    // The text is drawn shifted left by the scroll, inside a clip of the rectangle.
    ASSERT_TRUE(std::holds_alternative<RecordingScene::PushClip>(scene.ops().front()));
    EXPECT_EQ(std::get<RecordingScene::PushClip>(scene.ops().front()).rect, kRect);
    EXPECT_TRUE(std::holds_alternative<RecordingScene::PopClip>(scene.ops().back()));
    EXPECT_DOUBLE_EQ(scene.texts()[0].origin.x, kRect.x0 - m_input.scroll_offset());

    send(named(NamedKey::Home));
    EXPECT_EQ(m_input.scroll_offset(), 0);
    EXPECT_TRUE(caret_inside());
    // Every single step right from the start must keep the caret visible, which catches a scroll
    // that falls behind by one step.
    for (int i = 0; i < 25; ++i) {
        send(named(NamedKey::ArrowRight));
        EXPECT_TRUE(caret_inside()) << "after " << i + 1 << " steps";
    }
    send(named(NamedKey::End));
    EXPECT_TRUE(caret_inside());
    // Deleting from the end pulls the text back instead of leaving the field half empty.
    send_all({named(NamedKey::Home, kShift), named(NamedKey::Backspace)});
    EXPECT_EQ(m_input.scroll_offset(), 0);
    // Typing into the now-empty field keeps the scroll at 0.
    send(character("x"));
    EXPECT_EQ(m_input.scroll_offset(), 0);
}

TEST_F(TextInputTest, DrawsPlaceholderSelectionAndCaret) {
    // The drawn colours are compared against the dark palette.
    const Colors& colors = Colors::dark();
    {
        SCOPED_TRACE("empty and focused: placeholder in the muted colour, caret at the start");
        RecordingScene scene;
        m_input.set_text("");
        m_input.draw(scene, m_text);
        ASSERT_EQ(scene.texts().size(), 1U);
        EXPECT_EQ(scene.texts()[0].text, "hostname or IP");
        EXPECT_EQ(scene.texts()[0].color, colors.muted_text);
        EXPECT_EQ(scene.texts()[0].size, 14);
        // With no text, the caret sits at the rectangle's left edge.
        EXPECT_NEAR(m_input.caret_rect()->x0, kRect.x0, 0.01);
    }
    {
        SCOPED_TRACE("a selection is painted under the text; the caret above it");
        RecordingScene scene;
        m_input.set_text("hello");
        // Two shifted steps left from the end of "hello" select bytes 3 to 5.
        send(named(NamedKey::ArrowLeft, kShift));
        send(named(NamedKey::ArrowLeft, kShift));
        m_input.draw(scene, m_text);
        std::vector<std::string> order;
        for (const auto& op : scene.ops()) {
            if (const auto* fill = std::get_if<RecordingScene::Fill>(&op)) {
                const Rect r = std::get<RectShape>(fill->shape).rect;
                // The selection is told apart by its colour, the accent at 0.35 alpha; any other
                // fill counts as the caret.
                if (std::get<Color>(fill->brush) == with_alpha(colors.accent, 0.35)) {
                    order.push_back("selection");
                    EXPECT_NEAR(r.x0, x_of(3), 0.01);
                    EXPECT_NEAR(r.x1, x_of(5), 0.01);
                } else {
                    order.push_back("caret");
                    EXPECT_NEAR(r.width(), TextInput::kCaretWidth, 1e-9);
                }
            } else if (std::holds_alternative<TextRun>(op)) {
                order.push_back("text");
            }
        }
        // The order is the rule: selection below the text, caret above it.
        EXPECT_EQ(order, (std::vector<std::string>{"selection", "text", "caret"}));
    }
    {
        SCOPED_TRACE("unfocused: no caret, no selection");
        RecordingScene scene;
        m_input.set_focused(false);
        m_input.draw(scene, m_text);
        for (const auto& op : scene.ops()) {
            // Without focus, neither a caret nor a selection fill is drawn.
            EXPECT_FALSE(std::holds_alternative<RecordingScene::Fill>(op));
        }
    }
}

TEST_F(TextInputTest, PointerShapeIsAnIBeamOverTheInput) {
    // The right edge is exclusive: x1 itself already gets the arrow.
    EXPECT_EQ(m_input.cursor_at({kRect.x0 + 1, kRect.y0 + 1}), CursorShape::IBeam);
    EXPECT_EQ(m_input.cursor_at({kRect.x1, kRect.y0 + 1}), CursorShape::Arrow);
}

// A masked input paints one bullet per character (never the text), keeps the caret on the
// bullets, refuses to copy or cut, and wipe() leaves nothing.
TEST_F(TextInputTest, MaskedInputShowsBulletsAndKeepsItsTextIn) {
    m_input.set_masked(true);
    send_all({character("p"), character("\xc3\xa9"), character("w")}); // "péw": three characters, four bytes
    ASSERT_EQ(m_input.text(), "p\xc3\xa9w");
    {
        RecordingScene scene;
        m_input.draw(scene, m_text);
        ASSERT_EQ(scene.texts().size(), 1U);
        // Three characters give three bullets, however many bytes each character takes.
        EXPECT_EQ(scene.texts()[0].text, "\u2022\u2022\u2022");
        // Each bullet is three bytes in UTF-8, so the caret after the third is at byte 9 of the
        // bullet string while the real caret is at byte 4.
        const double caret =
            kRect.x0 - m_input.scroll_offset() + m_text.caret_rect("\u2022\u2022\u2022", TextStyle{14}, 9).x0;
        EXPECT_NEAR(m_input.caret_rect()->x0, caret, 0.01);
    }
    m_clipboard.set_text("kept");
    // Select-all followed by copy leaves the clipboard unchanged.
    send_all({character("a", kCtrl), character("c", kCtrl)});
    EXPECT_EQ(m_clipboard.text(), "kept");
    // Cut is still consumed, so it does not fall through to other shortcuts, yet it removes
    // nothing.
    EXPECT_TRUE(send(character("x", kCtrl)).consumed);
    EXPECT_EQ(m_clipboard.text(), "kept");
    EXPECT_EQ(m_input.text(), "p\xc3\xa9w");
    // A click after the second bullet puts the caret after the second character.
    const double second =
        kRect.x0 - m_input.scroll_offset() + m_text.caret_rect("\u2022\u2022\u2022", TextStyle{14}, 6).x0;
    send_all({press({second, 20}), release({second, 20})});
    EXPECT_EQ(m_input.cursor_pos(), 3U);

    // wipe empties the text and resets the caret to 0.
    m_input.wipe();
    EXPECT_EQ(m_input.text(), "");
    EXPECT_EQ(m_input.cursor_pos(), 0U);
}
