/*
 * Tests the SDL 2 input translation: scancodes to W3C UI Events code strings, keycodes plus
 * modifier state to logical keys, and modifier masks to Modifiers. It also covers raw SDL events
 * turned into the toolkit's Event variants by sdl::EventTranslator. The translator holds a key
 * press until the next event arrives, so text from a following SDL_TEXTINPUT can be merged into
 * it, and flush delivers a press still held. Pointer events keep SDL's window coordinates, and
 * wheel motion comes out with its sign reversed.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/ui/SdlKeys.h"

using namespace pemu_ui;

namespace {

// Fills only the fields the translator reads. The state follows the type so press and release stay
// consistent, and repeat is SDL's 0 or 1 flag.
SDL_Event key_event(Uint32 type, SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod = KMOD_NONE, bool repeat = false) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event text_event(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // snprintf bounds the copy to SDL's fixed text buffer and always terminates it.
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    return e;
}

// A single translator handles the whole list because it carries a held press from one event to the
// next. The final flush delivers a press that nothing after it released.
std::vector<Event> translate_all(std::initializer_list<SDL_Event> events) {
    sdl::EventTranslator translator;
    std::vector<Event> out;
    for (const auto& e : events) {
        translator.translate(e, out);
    }
    translator.flush(out);
    return out;
}

} // namespace

// The cast to unsigned char keeps std::isdigit defined for bytes above 127.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The letter, digit, function and keypad-digit keys are checked against SDL's own names for
// every scancode SDL knows, so a slip in any row of the translation shows.
TEST(SdlKeys, EveryLetterDigitAndFunctionKeyGetsTheCodeSdlsNameImplies) {
    int checked = 0;
    for (int i = 0; i < SDL_NUM_SCANCODES; ++i) {
        const auto scancode = static_cast<SDL_Scancode>(i);
        const std::string name = SDL_GetScancodeName(scancode);
        SCOPED_TRACE(name);
        std::string expected;
        // SDL names the letter keys "A" to "Z", the digits "0" to "9", the function keys "F1" to
        // "F24" and the keypad digits "Keypad 0" to "Keypad 9". Each pattern gives the code its
        // name implies, so "Keypad 7" yields "Numpad7".
        if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
            expected = "Key" + name;
        } else if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
            expected = "Digit" + name;
        } else if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && is_digit(name[1])) {
            expected = name;
        } else if (name.size() == 8 && name.rfind("Keypad ", 0) == 0 && is_digit(name[7])) {
            expected = "Numpad" + name.substr(7);
        } else {
            // Every other name is left to the next test.
            continue;
        }
        EXPECT_EQ(sdl::code_for_scancode(scancode), expected);
        ++checked;
    }
    // 26 letters, 10 digits, F1 to F24 and 10 keypad digits. A pattern that matched more or fewer
    // names shows up here.
    EXPECT_EQ(checked, 26 + 10 + 24 + 10);
}

// The other keys against the W3C UI Events code values, written out from that list.
TEST(SdlKeys, OtherKeysGetTheirW3cCodes) {
    struct Case {
        SDL_Scancode scancode;
        std::string_view code;
    };
    // Covers punctuation, navigation, keypad operators, left and right modifiers and international
    // keys; an unknown scancode gives "Unidentified".
    constexpr Case kCases[] = {
        {SDL_SCANCODE_RETURN, "Enter"},          {SDL_SCANCODE_KP_ENTER, "NumpadEnter"},
        {SDL_SCANCODE_ESCAPE, "Escape"},         {SDL_SCANCODE_BACKSPACE, "Backspace"},
        {SDL_SCANCODE_TAB, "Tab"},               {SDL_SCANCODE_SPACE, "Space"},
        {SDL_SCANCODE_MINUS, "Minus"},           {SDL_SCANCODE_EQUALS, "Equal"},
        {SDL_SCANCODE_LEFTBRACKET, "BracketLeft"}, {SDL_SCANCODE_RIGHTBRACKET, "BracketRight"},
        {SDL_SCANCODE_BACKSLASH, "Backslash"},   {SDL_SCANCODE_SEMICOLON, "Semicolon"},
        {SDL_SCANCODE_APOSTROPHE, "Quote"},      {SDL_SCANCODE_GRAVE, "Backquote"},
        {SDL_SCANCODE_COMMA, "Comma"},           {SDL_SCANCODE_PERIOD, "Period"},
        {SDL_SCANCODE_SLASH, "Slash"},           {SDL_SCANCODE_NONUSBACKSLASH, "IntlBackslash"},
        {SDL_SCANCODE_CAPSLOCK, "CapsLock"},     {SDL_SCANCODE_UP, "ArrowUp"},
        {SDL_SCANCODE_DOWN, "ArrowDown"},        {SDL_SCANCODE_LEFT, "ArrowLeft"},
        {SDL_SCANCODE_RIGHT, "ArrowRight"},      {SDL_SCANCODE_HOME, "Home"},
        {SDL_SCANCODE_END, "End"},               {SDL_SCANCODE_PAGEUP, "PageUp"},
        {SDL_SCANCODE_PAGEDOWN, "PageDown"},     {SDL_SCANCODE_INSERT, "Insert"},
        {SDL_SCANCODE_DELETE, "Delete"},         {SDL_SCANCODE_KP_PERIOD, "NumpadDecimal"},
        {SDL_SCANCODE_KP_PLUS, "NumpadAdd"},     {SDL_SCANCODE_KP_MINUS, "NumpadSubtract"},
        {SDL_SCANCODE_KP_MULTIPLY, "NumpadMultiply"}, {SDL_SCANCODE_KP_DIVIDE, "NumpadDivide"},
        {SDL_SCANCODE_LCTRL, "ControlLeft"},     {SDL_SCANCODE_RSHIFT, "ShiftRight"},
        {SDL_SCANCODE_LGUI, "MetaLeft"},         {SDL_SCANCODE_RALT, "AltRight"},
        {SDL_SCANCODE_PRINTSCREEN, "PrintScreen"}, {SDL_SCANCODE_APPLICATION, "ContextMenu"},
        {SDL_SCANCODE_INTERNATIONAL1, "IntlRo"}, {SDL_SCANCODE_INTERNATIONAL3, "IntlYen"},
        {SDL_SCANCODE_UNKNOWN, "Unidentified"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(sdl::code_for_scancode(c.scancode), c.code);
    }
}

// Function keys are named alike by SDL and by the UI Events key values.
TEST(SdlKeys, FunctionKeysAreNamedAsSdlNamesThem) {
    const SDL_Keycode keys[] = {
        SDLK_F1,  SDLK_F2,  SDLK_F3,  SDLK_F4,  SDLK_F5,  SDLK_F6,  SDLK_F7,  SDLK_F8,
        SDLK_F9,  SDLK_F10, SDLK_F11, SDLK_F12, SDLK_F13, SDLK_F14, SDLK_F15, SDLK_F16,
        SDLK_F17, SDLK_F18, SDLK_F19, SDLK_F20, SDLK_F21, SDLK_F22, SDLK_F23, SDLK_F24,
    };
    for (const SDL_Keycode key : keys) {
        SCOPED_TRACE(SDL_GetKeyName(key));
        // With no modifiers, a function key must come out as the Named kind, not as a character.
        const LogicalKey logical = sdl::logical_key_for(key, KMOD_NONE);
        ASSERT_EQ(logical.kind, LogicalKey::Kind::Named);
        // named_key_text must return exactly SDL's own name, "F1" to "F24".
        EXPECT_EQ(named_key_text(logical.named), SDL_GetKeyName(key));
    }
}

TEST(SdlKeys, KeycodesBecomeLogicalKeys) {
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        LogicalKey expected;
    };
    // Shift and Caps Lock each uppercase a letter but cancel each other, and Control leaves it
    // lowercase. Keypad digits give characters only under Num Lock and otherwise their navigation
    // key, so KP_7 gives Home and KP_PERIOD gives Delete. KP_PLUS is a character either way, and a
    // keycode with no mapping, such as SDLK_APP1, is unidentified.
    const Case cases[] = {
        {SDLK_RETURN, KMOD_NONE, LogicalKey::of(NamedKey::Enter)},
        {SDLK_SPACE, KMOD_NONE, LogicalKey::of(NamedKey::Space)},
        {SDLK_a, KMOD_NONE, LogicalKey::of(std::string("a"))},
        {SDLK_a, KMOD_LSHIFT, LogicalKey::of(std::string("A"))},
        {SDLK_a, KMOD_CAPS, LogicalKey::of(std::string("A"))},
        {SDLK_a, KMOD_CAPS | KMOD_RSHIFT, LogicalKey::of(std::string("a"))},
        {SDLK_c, KMOD_LCTRL, LogicalKey::of(std::string("c"))},
        {SDLK_1, KMOD_NONE, LogicalKey::of(std::string("1"))},
        {0xE9, KMOD_NONE, LogicalKey::of(std::string("\xC3\xA9"))}, // é on a French layout
        {SDLK_KP_7, KMOD_NUM, LogicalKey::of(std::string("7"))},
        {SDLK_KP_7, KMOD_NONE, LogicalKey::of(NamedKey::Home)},
        {SDLK_KP_PERIOD, KMOD_NONE, LogicalKey::of(NamedKey::Delete)},
        {SDLK_KP_PLUS, KMOD_NONE, LogicalKey::of(std::string("+"))},
        {SDLK_F12, KMOD_NONE, LogicalKey::of(NamedKey::F12)},
        {SDLK_LGUI, KMOD_NONE, LogicalKey::of(NamedKey::Meta)},
        {SDLK_DELETE, KMOD_NONE, LogicalKey::of(NamedKey::Delete)},
        {SDLK_UNKNOWN, KMOD_NONE, LogicalKey::unidentified()},
        {SDLK_APP1, KMOD_NONE, LogicalKey::unidentified()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SDL_GetKeyName(c.sym));
        EXPECT_EQ(sdl::logical_key_for(c.sym, c.mod), c.expected);
    }
}

TEST(SdlKeys, ModifierBits) {
    // Either side of a modifier sets its flag, and the Num and Caps lock bits set none.
    EXPECT_EQ(sdl::modifiers_for(KMOD_LCTRL | KMOD_RSHIFT), (Modifiers{true, true, false, false}));
    EXPECT_EQ(sdl::modifiers_for(KMOD_RALT | KMOD_LGUI), (Modifiers{false, false, true, true}));
    EXPECT_EQ(sdl::modifiers_for(KMOD_NUM | KMOD_CAPS), Modifiers{});
}

TEST(SdlKeys, TextIsMergedIntoThePressThatProducedIt) {
    // Shift+1 sends a keydown, the text "!" and a keyup. The text joins the press, whose logical
    // key becomes the typed character while its code keeps the physical key Digit1.
    auto events = translate_all({
        key_event(SDL_KEYDOWN, SDLK_1, SDL_SCANCODE_1, KMOD_LSHIFT),
        text_event("!"),
        key_event(SDL_KEYUP, SDLK_1, SDL_SCANCODE_1, KMOD_LSHIFT),
    });
    // Three SDL events become two, since the text event adds none of its own.
    ASSERT_EQ(events.size(), 2u);
    const auto& press = std::get<KeyEvent>(events[0]);
    EXPECT_EQ(press.state, KeyState::Pressed);
    EXPECT_EQ(press.text, "!");
    EXPECT_EQ(press.key, LogicalKey::of(std::string("!")));
    EXPECT_EQ(press.code, "Digit1");
    EXPECT_TRUE(press.modifiers.shift);
    const auto& release = std::get<KeyEvent>(events[1]);
    EXPECT_EQ(release.state, KeyState::Released);
    EXPECT_FALSE(release.text.has_value());
}

TEST(SdlKeys, PressWithoutTextIsDeliveredAtTheNextEventOrFlush) {
    // No text follows either press: the first goes out when the second arrives, and the second
    // only at flush.
    auto events = translate_all({
        key_event(SDL_KEYDOWN, SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL),
        key_event(SDL_KEYDOWN, SDLK_UP, SDL_SCANCODE_UP, KMOD_NONE, true),
    });
    ASSERT_EQ(events.size(), 2u);
    const auto& ctrl_c = std::get<KeyEvent>(events[0]);
    EXPECT_FALSE(ctrl_c.text.has_value());
    EXPECT_TRUE(ctrl_c.modifiers.control);
    const auto& up = std::get<KeyEvent>(events[1]);
    EXPECT_TRUE(up.repeat);
    EXPECT_TRUE(up.key.is(NamedKey::ArrowUp));
}

TEST(SdlKeys, TextAfterAMergedPressStandsAlone) {
    // An input method may commit text without a key press of its own.
    auto events = translate_all({
        key_event(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A),
        text_event("a"),
        text_event("\xE6\x97\xA5"),
    });
    // Only the first text merges with the held press. The second finds no press waiting and
    // becomes a key event of its own, with an unidentified key carrying that text.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<KeyEvent>(events[0]).text, "a");
    const auto& committed = std::get<KeyEvent>(events[1]);
    EXPECT_EQ(committed.key.kind, LogicalKey::Kind::Unidentified);
    EXPECT_EQ(committed.text, "\xE6\x97\xA5");
}

// SDL already reports window points; on a display of scale 2 they must not be scaled again, or
// a click lands at half its coordinates.
TEST(SdlKeys, PointerPositionsAreWindowPointsAndWheelCountsDown) {
    sdl::EventTranslator translator;
    std::vector<Event> out;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 200;
    motion.motion.y = 100;
    translator.translate(motion, out);
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = SDL_BUTTON_RIGHT;
    button.button.x = 10;
    button.button.y = 20;
    translator.translate(button, out);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.preciseY = 1.0f;
    wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    translator.translate(wheel, out);
    // SDL's wheel event here carries no position, yet the result has the last position the
    // translator saw, the button's (10, 20).
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(std::get<PointerMoved>(out[0]).position, (Point{200, 100}));
    const auto& b = std::get<PointerButtonEvent>(out[1]);
    EXPECT_EQ(b.button, PointerButton::Secondary);
    EXPECT_EQ(b.state, ButtonState::Pressed);
    EXPECT_EQ(b.position, (Point{10, 20}));
    const auto& w = std::get<WheelEvent>(out[2]);
    EXPECT_EQ(w.dy, -1.0); // the wheel turned away from the user: scroll up
    EXPECT_EQ(w.position, (Point{10, 20}));
}
