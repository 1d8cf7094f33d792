#include <gtest/gtest.h>

#include "platform/ui/SdlKeys.h"

using namespace pemu_ui;

namespace {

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
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    return e;
}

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

TEST(SdlKeys, ScancodesBecomeW3cCodes) {
    struct Case {
        SDL_Scancode scancode;
        std::string_view code;
    };
    constexpr Case kCases[] = {
        {SDL_SCANCODE_A, "KeyA"},          {SDL_SCANCODE_Z, "KeyZ"},           {SDL_SCANCODE_1, "Digit1"},
        {SDL_SCANCODE_0, "Digit0"},        {SDL_SCANCODE_UP, "ArrowUp"},       {SDL_SCANCODE_RETURN, "Enter"},
        {SDL_SCANCODE_KP_ENTER, "NumpadEnter"}, {SDL_SCANCODE_KP_5, "Numpad5"}, {SDL_SCANCODE_GRAVE, "Backquote"},
        {SDL_SCANCODE_APOSTROPHE, "Quote"}, {SDL_SCANCODE_NONUSBACKSLASH, "IntlBackslash"},
        {SDL_SCANCODE_LGUI, "MetaLeft"},   {SDL_SCANCODE_RALT, "AltRight"},    {SDL_SCANCODE_F24, "F24"},
        {SDL_SCANCODE_SPACE, "Space"},     {SDL_SCANCODE_UNKNOWN, "Unidentified"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(sdl::code_for_scancode(c.scancode), c.code);
    }
}

TEST(SdlKeys, KeycodesBecomeLogicalKeys) {
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        LogicalKey expected;
    };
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
    EXPECT_EQ(sdl::modifiers_for(KMOD_LCTRL | KMOD_RSHIFT), (Modifiers{true, true, false, false}));
    EXPECT_EQ(sdl::modifiers_for(KMOD_RALT | KMOD_LGUI), (Modifiers{false, false, true, true}));
    EXPECT_EQ(sdl::modifiers_for(KMOD_NUM | KMOD_CAPS), Modifiers{});
}

TEST(SdlKeys, TextIsMergedIntoThePressThatProducedIt) {
    auto events = translate_all({
        key_event(SDL_KEYDOWN, SDLK_1, SDL_SCANCODE_1, KMOD_LSHIFT),
        text_event("!"),
        key_event(SDL_KEYUP, SDLK_1, SDL_SCANCODE_1, KMOD_LSHIFT),
    });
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
