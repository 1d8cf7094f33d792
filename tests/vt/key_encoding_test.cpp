// Key presses in the window turned into the bytes an SSH shell receives.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vt/KeyEncoding.h"

namespace remote::vt {
namespace {

using pemu_ui::KeyEvent;
using pemu_ui::KeyState;
using pemu_ui::LogicalKey;
using pemu_ui::Modifiers;
using pemu_ui::NamedKey;

// Designated initializers leave every unnamed flag false. The expected xterm modifier parameters
// follow 1 + Shift 1 + Alt 2 + Control 4: Control gives 5, Alt gives 3, Shift+Alt gives 4, and
// kAll gives 8, so Super adds nothing to that number.
constexpr Modifiers kNone{};
constexpr Modifiers kControl{.control = true};
constexpr Modifiers kControlShift{.control = true, .shift = true};
constexpr Modifiers kShift{.shift = true};
constexpr Modifiers kSuper{.super = true};
constexpr Modifiers kAll{.control = true, .shift = true, .alt = true, .super = true};

// Builds a key event from the logical key, the modifiers and the optional typed text; every other
// field keeps its KeyEvent default. Later tests set state, repeat and code on the returned copy.
KeyEvent press(LogicalKey key, Modifiers modifiers = kNone, std::optional<std::string> text = std::nullopt) {
    KeyEvent event;
    event.key = std::move(key);
    event.modifiers = modifiers;
    event.text = std::move(text);
    return event;
}

KeyEvent named(NamedKey key, Modifiers modifiers = kNone, std::optional<std::string> text = std::nullopt) {
    return press(LogicalKey::of(key), modifiers, std::move(text));
}

KeyEvent character(std::string c, Modifiers modifiers = kNone,
                   std::optional<std::string> text = std::nullopt) {
    return press(LogicalKey::of(std::move(c)), modifiers, std::move(text));
}

// One table row: the name shown through SCOPED_TRACE, the event, and the exact bytes expected.
struct Case {
    std::string name;
    KeyEvent event;
    std::string bytes;
};

TEST(KeyEncoding, NamedKeys) {
    // Named keys are expected to encode from the key rather than its text. Backspace with text
    // "\b" still sends DEL 0x7f, and F5's empty text is ignored. Only a key with no sequence of
    // its own, like Pause, falls back to its text, or to nothing without it.
    const std::vector<Case> cases = {
        {"Enter", named(NamedKey::Enter, kNone, "\r"), "\r"},
        {"Tab", named(NamedKey::Tab), "\t"},
        {"Shift+Tab", named(NamedKey::Tab, kShift), "\x1b[Z"},
        {"Space", named(NamedKey::Space, kNone, " "), " "},
        {"Space without text", named(NamedKey::Space), " "},
        {"Arrow Up", named(NamedKey::ArrowUp), "\x1b[A"},
        {"Control+Arrow Up", named(NamedKey::ArrowUp, kControl), "\x1b[1;5A"},
        {"Arrow Down", named(NamedKey::ArrowDown), "\x1b[B"},
        {"Arrow Right with every modifier", named(NamedKey::ArrowRight, kAll), "\x1b[1;8C"},
        {"Arrow Right", named(NamedKey::ArrowRight), "\x1b[C"},
        {"Arrow Left", named(NamedKey::ArrowLeft), "\x1b[D"},
        {"Home", named(NamedKey::Home), "\x1b[H"},
        {"End", named(NamedKey::End), "\x1b[F"},
        {"Backspace", named(NamedKey::Backspace, kNone, "\b"), "\x7f"},
        {"Delete", named(NamedKey::Delete), "\x1b[3~"},
        {"Escape", named(NamedKey::Escape, kNone, "\x1b"), "\x1b"},
        {"Page Up", named(NamedKey::PageUp), "\x1b[5~"},
        {"F5", named(NamedKey::F5, kNone, ""), "\x1b[15~"},
        {"other named key without text", named(NamedKey::Pause), ""},
        {"other named key with text", named(NamedKey::Pause, kNone, "i"), "i"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_terminal_key(c.event), c.bytes);
    }
}

TEST(KeyEncoding, CharacterAndOtherKeys) {
    // Control letters are expected to become the character masked to its low five bits: 'c' 0x63
    // gives 0x03, 'C' 0x43 gives 0x03 too, and '[' 0x5b gives ESC 0x1b. Adding Alt prefixes ESC,
    // as with "d" under kAll giving ESC 0x04. Control with a digit or a non-ASCII character sends
    // the text or the character unchanged. Otherwise non-empty text beats the character, and empty
    // text counts as none.
    const std::vector<Case> cases = {
        {"Control+C", character("c", kControl), "\x03"},
        {"Control+Shift+C", character("C", kControlShift, "C"), "\x03"},
        {"Control+A", character("a", kControl), "\x01"},
        {"Control+Z", character("z", kControl), "\x1a"},
        {"Control with all modifiers", character("d", kAll), "\x1b\x04"},
        {"Control+1 sends the text", character("1", kControl, "1"), "1"},
        {"Control+[ is ESC", character("[", kControl), "\x1b"},
        {"Control with an empty character string", character("", kControl, "x"), ""},
        {"Control with a non-ASCII letter", character("\xc3\xa9", kControl), "\xc3\xa9"},
        {"plain letter", character("a", kNone, "a"), "a"},
        {"text wins over the character", character("a", kShift, "A"), "A"},
        {"no text sends the character", character("q"), "q"},
        {"empty text sends the character", character("q", kNone, ""), "q"},
        {"e acute as UTF-8", character("\xc3\xa9", kNone, "\xc3\xa9"), "\xc3\xa9"},
        {"Super is not Control", character("c", kSuper, "c"), "c"},
        {"dead key with text", press(LogicalKey::dead(), kNone, "\xc2\xb4"), "\xc2\xb4"},
        {"dead key without text", press(LogicalKey::dead()), ""},
        {"unidentified key without text", press(LogicalKey::unidentified()), ""},
        {"unidentified key with text", press(LogicalKey::unidentified(), kNone, "x"), "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_terminal_key(c.event), c.bytes);
    }
}

// xterm's sequences for cursor, editing and function keys, with modifiers and in the modes a
// program sets.
TEST(KeyEncoding, XtermSequences) {
    constexpr Modifiers kAlt{.alt = true};
    constexpr Modifiers kShiftAlt{.shift = true, .alt = true};
    constexpr KeyModes kNormal{};
    constexpr KeyModes kCursor{.application_cursor = true};
    constexpr KeyModes kKeypad{.application_keypad = true};
    struct ModeCase {
        std::string name;
        KeyEvent event;
        KeyModes modes;
        std::string bytes;
    };
    // The code field marks the physical keypad key. Only together with application_keypad does it
    // change the bytes, as the last case shows the same character without a code staying "1".
    KeyEvent keypad_one = character("1", kNone, "1");
    keypad_one.code = "Numpad1";
    KeyEvent keypad_enter = named(NamedKey::Enter, kNone, "\r");
    keypad_enter.code = "NumpadEnter";
    // F1 to F4 use ESC O with no modifier but CSI 1;n with one. Higher function keys use CSI
    // number ~, and the numbers skip (F6 is 17, F10 is 21, F11 is 23). Application cursor mode
    // switches unmodified arrows and Home to ESC O, while a modifier keeps the CSI form. Alt sends
    // ESC before the key unless the text differs from the character, as AltGr text does.
    const std::vector<ModeCase> cases = {
        {"F1", named(NamedKey::F1), kNormal, "\x1bOP"},
        {"F4", named(NamedKey::F4), kNormal, "\x1bOS"},
        {"Shift+F1", named(NamedKey::F1, kShift), kNormal, "\x1b[1;2P"},
        {"F6", named(NamedKey::F6), kNormal, "\x1b[17~"},
        {"F10", named(NamedKey::F10), kNormal, "\x1b[21~"},
        {"F11", named(NamedKey::F11), kNormal, "\x1b[23~"},
        {"Control+F12", named(NamedKey::F12, kControl), kNormal, "\x1b[24;5~"},
        {"Insert", named(NamedKey::Insert), kNormal, "\x1b[2~"},
        {"Shift+Delete", named(NamedKey::Delete, kShift), kNormal, "\x1b[3;2~"},
        {"Page Down", named(NamedKey::PageDown), kNormal, "\x1b[6~"},
        {"Alt+Arrow Left", named(NamedKey::ArrowLeft, kAlt), kNormal, "\x1b[1;3D"},
        {"Shift+Alt+End", named(NamedKey::End, kShiftAlt), kNormal, "\x1b[1;4F"},
        {"application cursor arrow", named(NamedKey::ArrowUp), kCursor, "\x1bOA"},
        {"application cursor Home", named(NamedKey::Home), kCursor, "\x1bOH"},
        {"application cursor with a modifier", named(NamedKey::ArrowUp, kControl), kCursor, "\x1b[1;5A"},
        {"Alt+letter", character("b", kAlt, "b"), kNormal,
         "\x1b"
         "b"},
        {"Alt+letter without text", character("b", kAlt), kNormal,
         "\x1b"
         "b"},
        {"AltGr text goes as it is", character("q", kAlt, "@"), kNormal, "@"},
        {"Alt+Enter", named(NamedKey::Enter, kAlt), kNormal, "\x1b\r"},
        {"Alt+Backspace", named(NamedKey::Backspace, kAlt), kNormal, "\x1b\x7f"},
        {"Control+Backspace", named(NamedKey::Backspace, kControl), kNormal, "\x08"},
        {"Control+Space", named(NamedKey::Space, kControl), kNormal, std::string(1, '\0')},
        {"Control+@", character("@", kControl), kNormal, std::string(1, '\0')},
        {"Control+]", character("]", kControl), kNormal, "\x1d"},
        {"keypad digit, normal", keypad_one, kNormal, "1"},
        {"keypad digit, application", keypad_one, kKeypad, "\x1bOq"},
        {"keypad Enter, application", keypad_enter, kKeypad, "\x1bOM"},
        {"application keypad leaves other keys", character("1", kNone, "1"), kKeypad, "1"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_terminal_key(c.event, c.modes), c.bytes);
    }
}

TEST(KeyEncoding, ReleasesSendNothingAndRepeatsSendAgain) {
    // An auto-repeat is expected to encode exactly like a fresh press, while a release sends no
    // bytes at all.
    KeyEvent down = named(NamedKey::ArrowDown);
    down.repeat = true;
    EXPECT_EQ(encode_terminal_key(down), "\x1b[B");
    KeyEvent release = character("a", kNone, "a");
    release.state = KeyState::Released;
    EXPECT_EQ(encode_terminal_key(release), "");
}

TEST(KeyEncoding, WhichKeysReachTheShell) {
    // kLive is the ordinary state in which the shell can receive keys; the fullscreen variant
    // differs only in the fullscreen flag.
    constexpr TerminalKeyFacts kLive{.session_page = true, .ssh_connected = true};
    constexpr TerminalKeyFacts kLiveFullscreen{
        .session_page = true, .fullscreen = true, .ssh_connected = true};
    KeyEvent release = character("a", kNone, "a");
    release.state = KeyState::Released;
    KeyEvent repeat = named(NamedKey::ArrowDown);
    repeat.repeat = true;
    struct RouteCase {
        std::string name;
        KeyEvent event;
        TerminalKeyFacts facts;
        bool reaches;
    };
    // The shell receives keys only on the session page, with SSH connected and no confirmation
    // pending, and never on release. Control+N, Control+Shift+N, Super+F and Control+W stay with
    // the application while Control+C passes. Escape is withheld only in full screen, where Enter
    // still passes.
    const std::vector<RouteCase> cases = {
        {"plain key", character("a", kNone, "a"), kLive, true},
        {"auto-repeat", repeat, kLive, true},
        {"release", release, kLive, false},
        {"confirmation pending",
         character("a"),
         {.confirmation_pending = true, .session_page = true, .ssh_connected = true},
         false},
        {"Control+N", character("n", kControl), kLive, false},
        {"Control+Shift+N", character("N", kControlShift), kLive, false},
        {"Super+F", character("f", kSuper), kLive, false},
        {"Control+W on the session page", character("w", kControl), kLive, false},
        {"Control+C", character("c", kControl), kLive, true},
        {"plain n", character("n", kNone, "n"), kLive, true},
        {"Escape in full screen", named(NamedKey::Escape), kLiveFullscreen, false},
        {"Escape not full screen", named(NamedKey::Escape), kLive, true},
        {"Enter in full screen", named(NamedKey::Enter), kLiveFullscreen, true},
        {"session still connecting", character("a"), {.session_page = true, .ssh_connected = false}, false},
        {"another page", character("a"), {.session_page = false, .ssh_connected = true}, false},
    };
    // Each row names the event and facts, so a wrong routing decision shows which case failed.
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key_goes_to_terminal(c.event, c.facts), c.reaches);
    }
}

} // namespace
} // namespace remote::vt
