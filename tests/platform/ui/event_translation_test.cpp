#include <gtest/gtest.h>

#include <cstring>

#include <SDL2/SDL.h>

#include "platform/ui/PointerCapture.h"
#include "platform/ui/SdlClipboard.h"
#include "platform/ui/SdlKeys.h"
#include "platform/ui/SdlWindowInput.h"
#include "platform/ui/TextInput.h"

using namespace pemu_ui;

namespace {

SDL_Event button_event(Uint32 type, Uint8 button, Uint8 clicks, int x = 10, int y = 20) {
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = clicks;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event editing_event(const char* bytes, std::size_t length, int start) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    std::memcpy(e.edit.text, bytes, std::min(length, sizeof e.edit.text));
    e.edit.start = start;
    return e;
}

SDL_Event window_event(Uint8 which) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = which;
    return e;
}

std::vector<Event> translate(const SDL_Event& event) {
    sdl::EventTranslator translator;
    std::vector<Event> out;
    translator.translate(event, out);
    translator.flush(out);
    return out;
}

} // namespace

TEST(EventTranslation, ButtonPressesCarryTheirClickCount) {
    struct Case {
        Uint32 type;
        Uint8 clicks;
        std::uint8_t expected;
    };
    // SDL reports 0 for synthetic events; the toolkit never hands out a count below one.
    constexpr Case kCases[] = {{SDL_MOUSEBUTTONDOWN, 1, 1}, {SDL_MOUSEBUTTONDOWN, 2, 2}, {SDL_MOUSEBUTTONDOWN, 3, 3},
                               {SDL_MOUSEBUTTONUP, 2, 2},   {SDL_MOUSEBUTTONDOWN, 0, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "clicks " << int(c.clicks));
        const auto out = translate(button_event(c.type, SDL_BUTTON_LEFT, c.clicks));
        ASSERT_EQ(out.size(), 1U);
        const auto& button = std::get<PointerButtonEvent>(out[0]);
        EXPECT_EQ(button.clicks, c.expected);
        EXPECT_EQ(button.position, (Point{10, 20}));
    }
}

// A terminal program told about the pointer wants the modifiers of every pointer event, and
// the window decides on Shift+wheel itself: the wheel and moves carry what is held, as presses do.
TEST(EventTranslation, WheelAndMovesCarryTheHeldModifiers) {
    struct Case {
        SDL_Keymod held;
        Modifiers expected;
    };
    constexpr Case kCases[] = {{KMOD_NONE, {}},
                               {KMOD_LSHIFT, {.shift = true}},
                               {static_cast<SDL_Keymod>(KMOD_RCTRL | KMOD_LALT), {.control = true, .alt = true}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.held));
        SDL_SetModState(c.held);
        SDL_Event wheel{};
        wheel.type = SDL_MOUSEWHEEL;
        wheel.wheel.preciseY = 1;
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        const auto wheel_out = translate(wheel);
        const auto motion_out = translate(motion);
        ASSERT_EQ(wheel_out.size(), 1U);
        ASSERT_EQ(motion_out.size(), 1U);
        EXPECT_EQ(std::get<WheelEvent>(wheel_out[0]).modifiers, c.expected);
        EXPECT_EQ(std::get<WheelEvent>(wheel_out[0]).dy, -1);
        EXPECT_EQ(std::get<PointerMoved>(motion_out[0]).modifiers, c.expected);
    }
    SDL_SetModState(KMOD_NONE);
}

TEST(EventTranslation, PreEditTextGetsAByteCaretAndValidUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        int start;
        std::string text;
        std::size_t cursor;
    };
    const Case kCases[] = {
        {"ascii caret in the middle", "abc", 1, "abc", 1},
        {"caret counted in characters", "\xE3\x81\x8B\xE3\x81\xAA", 1, "\xE3\x81\x8B\xE3\x81\xAA", 3},
        {"caret past the end", "ab", 9, "ab", 2},
        {"negative caret", "ab", -4, "ab", 0},
        {"cut inside a character", "a\xE3\x81", 2, "a\xEF\xBF\xBD", 4},
        {"composition ended", "", 0, "", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto out = translate(editing_event(c.bytes.data(), c.bytes.size(), c.start));
        ASSERT_EQ(out.size(), 1U);
        const auto& editing = std::get<TextEditing>(out[0]);
        EXPECT_EQ(editing.text, c.text);
        EXPECT_EQ(editing.cursor, c.cursor);
    }
}

// SDL's short event holds 32 bytes; a longer composition (a Japanese sentence) comes whole in
// the extended event once the translator has asked for it.
TEST(EventTranslation, LongPreEditTextArrivesWhole) {
    sdl::EventTranslator translator;
    EXPECT_TRUE(SDL_GetHintBoolean(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, SDL_FALSE));
    std::string sentence;
    for (int i = 0; i < 20; ++i) {
        sentence += "\xE3\x81\x8B"; // 60 bytes of kana
    }
    SDL_Event e{};
    e.type = SDL_TEXTEDITING_EXT;
    e.editExt.text = SDL_strdup(sentence.c_str()); // SDL's to free, through the translator
    e.editExt.start = 15;
    std::vector<Event> out;
    translator.translate(e, out);
    translator.flush(out);
    ASSERT_EQ(out.size(), 1U);
    const auto& editing = std::get<TextEditing>(out[0]);
    EXPECT_EQ(editing.text, sentence);
    EXPECT_EQ(editing.cursor, 45U);
}

TEST(EventTranslation, CommittedTextIsRepairedBeforeItReachesWidgets) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::memcpy(e.text.text, "o\xFF", 2);
    const auto out = translate(e);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(std::get<KeyEvent>(out[0]).text, std::optional<std::string>("o\xEF\xBF\xBD"));
}

TEST(EventTranslation, WindowFocusBecomesFocusChanged) {
    auto gained = translate(window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
    auto lost = translate(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
    ASSERT_EQ(gained.size(), 1U);
    ASSERT_EQ(lost.size(), 1U);
    EXPECT_TRUE(std::get<FocusChanged>(gained[0]).focused);
    EXPECT_FALSE(std::get<FocusChanged>(lost[0]).focused);
}

TEST(PointerCapture, HeldFromFirstPressToLastRelease) {
    struct Step {
        Event event;
        std::optional<bool> change;
    };
    auto press = [](std::uint8_t raw) {
        PointerButtonEvent e;
        e.raw_button = raw;
        return Event{e};
    };
    auto release = [](std::uint8_t raw) {
        PointerButtonEvent e;
        e.raw_button = raw;
        e.state = ButtonState::Released;
        return Event{e};
    };
    const Step kSteps[] = {
        {press(1), true},           {press(3), std::nullopt},    {release(1), std::nullopt},
        {PointerMoved{{-5, -5}}, std::nullopt}, {release(3), false}, {release(3), std::nullopt},
        {press(2), true},           {FocusChanged{false}, false}, {release(2), std::nullopt},
        {press(200), std::nullopt}, {press(0), std::nullopt},
    };
    PointerCapture capture;
    int index = 0;
    for (const auto& step : kSteps) {
        SCOPED_TRACE(index++);
        EXPECT_EQ(capture.note(step.event), step.change);
    }
    EXPECT_FALSE(capture.captured());
}

namespace {

/// A widget whose caret is wherever the test puts it.
class CaretWidget final : public Widget {
public:
    [[nodiscard]] std::string_view type_name() const override { return "CaretWidget"; }
    [[nodiscard]] std::optional<Rect> text_input_rect() const override { return caret; }
    std::optional<Rect> caret;
};

} // namespace

// What the input method was composing in one field must not land in the next: the window
// resets it whenever focus moves between inputs, and only then.
TEST(WindowInput, TheInputMethodIsResetWhenFocusMovesBetweenInputs) {
    TextRenderer text;
    MemoryClipboard clipboard;
    TextInput first = TextInput::local();
    TextInput second = TextInput::local();
    first.apply_layout_external(Rect{0, 0, 100, 20});
    second.apply_layout_external(Rect{0, 40, 100, 60});
    first.set_focused(true);
    int resets = 0;
    sdl::WindowInput input([&] { ++resets; });
    CaretWidget widget;
    widget.caret = Rect{10, 0, 11, 20};
    input.apply(widget);
    first.handle_event(TextEditing{"\xE3\x81\x8B", 3}, text, clipboard);
    widget.caret = Rect{20, 0, 21, 20}; // composing moves the caret: no reset
    input.apply(widget);
    EXPECT_EQ(resets, 0);
    first.set_focused(false);
    second.set_focused(true);
    EXPECT_EQ(first.preedit(), "");
    input.apply(widget);
    EXPECT_EQ(resets, 1);
    input.apply(widget);
    EXPECT_EQ(resets, 1);
    // A click into the first field takes focus back.
    PointerButtonEvent click;
    click.position = Point{5, 5};
    first.handle_event(click, text, clipboard);
    second.set_focused(false);
    input.apply(widget);
    EXPECT_EQ(resets, 2);
}

namespace {

/// SDL's video on its dummy driver, whose clipboard lives in memory: the user's is never touched.
class DummyVideo : public testing::Test {
protected:
    void SetUp() override {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

} // namespace

// Another program may offer any amount of any bytes: what a paste reads is cut to the cap on a
// character boundary before anything else is done with it.
TEST_F(DummyVideo, ClipboardTextIsCappedBeforeItIsRepaired) {
    constexpr std::size_t kCap = sdl::SdlClipboard::kMaxClipboardBytes;
    struct Case {
        const char* name;
        std::string held;
        std::size_t expected_size;
        std::string starts_with;
    };
    const Case kCases[] = {
        {"small text unchanged", "host\xC3\xA9", 6, "host"},
        {"ten times the cap", std::string(kCap * 10, 'a'), kCap, "aaaa"},
        {"a character across the cap is left out", std::string(kCap - 1, 'a') + "\xC3\xA9", kCap - 1, "aaaa"},
        {"malformed bytes repaired within the cap", std::string(kCap * 2, '\xFF'), kCap - kCap % 3,
         "\xEF\xBF\xBD\xEF"},
    };
    sdl::SdlClipboard clipboard;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SDL_SetClipboardText(c.held.c_str()), 0) << SDL_GetError();
        const std::string read = clipboard.text();
        EXPECT_EQ(read.size(), c.expected_size);
        EXPECT_EQ(read.substr(0, 4), c.starts_with);
        // The primary selection is read through the same cap.
        ASSERT_EQ(SDL_SetPrimarySelectionText(c.held.c_str()), 0) << SDL_GetError();
        const std::string primary = clipboard.primary_text();
        EXPECT_EQ(primary.size(), c.expected_size);
        EXPECT_EQ(primary.substr(0, 4), c.starts_with);
    }
}

// Selecting offers the primary selection without replacing what was copied, and the other way.
TEST_F(DummyVideo, PrimarySelectionAndClipboardAreApart) {
    sdl::SdlClipboard clipboard;
    clipboard.set_text("copied");
    clipboard.set_primary_text("selected");
    EXPECT_EQ(clipboard.text(), "copied");
    EXPECT_EQ(clipboard.primary_text(), "selected");
    clipboard.set_text("copied again");
    EXPECT_EQ(clipboard.primary_text(), "selected");
}
