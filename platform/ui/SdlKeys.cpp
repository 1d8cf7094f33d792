/*
 * Converts SDL events into the toolkit's Event values. A key press is held in m_pending_press and
 * not emitted at once: a text input event that follows fills in its text, and for a character key
 * its character too, while any other event flushes it unchanged. Releases go out at once. A
 * logical key comes from the keypad table, then the named keys, then the keycode read as a Unicode
 * character. A physical code comes from a fixed scancode table. Pointer positions go through
 * logical() and are stored in m_pointer, which wheel events reuse as their position.
 */
#include "platform/ui/SdlKeys.h"

#include <cstring>
#include <string>

#include <SDL2/SDL_hints.h>
#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_stdinc.h>

#include "support/Utf8.h"

namespace pemu_ui::sdl {

namespace {


// Several SDL keycodes fold into one named key, for example both Return keys and keypad Enter all
// give Enter. Any unlisted keycode gives none, and logical_key_for then tries it as a character.
std::optional<NamedKey> named_key_for(SDL_Keycode keycode) {
    switch (keycode) {
    case SDLK_RETURN: case SDLK_RETURN2: case SDLK_KP_ENTER: return NamedKey::Enter;
    case SDLK_TAB: case SDLK_KP_TAB: return NamedKey::Tab;
    case SDLK_SPACE: case SDLK_KP_SPACE: return NamedKey::Space;
    case SDLK_BACKSPACE: case SDLK_KP_BACKSPACE: return NamedKey::Backspace;
    case SDLK_DELETE: return NamedKey::Delete;
    case SDLK_ESCAPE: return NamedKey::Escape;
    case SDLK_INSERT: return NamedKey::Insert;
    case SDLK_UP: return NamedKey::ArrowUp;
    case SDLK_DOWN: return NamedKey::ArrowDown;
    case SDLK_LEFT: return NamedKey::ArrowLeft;
    case SDLK_RIGHT: return NamedKey::ArrowRight;
    case SDLK_HOME: return NamedKey::Home;
    case SDLK_END: return NamedKey::End;
    case SDLK_PAGEUP: return NamedKey::PageUp;
    case SDLK_PAGEDOWN: return NamedKey::PageDown;
    case SDLK_F1: return NamedKey::F1;
    case SDLK_F2: return NamedKey::F2;
    case SDLK_F3: return NamedKey::F3;
    case SDLK_F4: return NamedKey::F4;
    case SDLK_F5: return NamedKey::F5;
    case SDLK_F6: return NamedKey::F6;
    case SDLK_F7: return NamedKey::F7;
    case SDLK_F8: return NamedKey::F8;
    case SDLK_F9: return NamedKey::F9;
    case SDLK_F10: return NamedKey::F10;
    case SDLK_F11: return NamedKey::F11;
    case SDLK_F12: return NamedKey::F12;
    case SDLK_F13: return NamedKey::F13;
    case SDLK_F14: return NamedKey::F14;
    case SDLK_F15: return NamedKey::F15;
    case SDLK_F16: return NamedKey::F16;
    case SDLK_F17: return NamedKey::F17;
    case SDLK_F18: return NamedKey::F18;
    case SDLK_F19: return NamedKey::F19;
    case SDLK_F20: return NamedKey::F20;
    case SDLK_F21: return NamedKey::F21;
    case SDLK_F22: return NamedKey::F22;
    case SDLK_F23: return NamedKey::F23;
    case SDLK_F24: return NamedKey::F24;
    // Left and right modifier keys share one name here. The side is kept only in the physical code
    // from code_for_scancode, such as "ShiftLeft".
    case SDLK_LSHIFT: case SDLK_RSHIFT: return NamedKey::Shift;
    case SDLK_LCTRL: case SDLK_RCTRL: return NamedKey::Control;
    case SDLK_LALT: case SDLK_RALT: return NamedKey::Alt;
    case SDLK_MODE: return NamedKey::AltGraph;
    case SDLK_LGUI: case SDLK_RGUI: return NamedKey::Meta;
    case SDLK_CAPSLOCK: return NamedKey::CapsLock;
    case SDLK_NUMLOCKCLEAR: return NamedKey::NumLock;
    case SDLK_SCROLLLOCK: return NamedKey::ScrollLock;
    case SDLK_PRINTSCREEN: case SDLK_SYSREQ: return NamedKey::PrintScreen;
    case SDLK_PAUSE: return NamedKey::Pause;
    case SDLK_APPLICATION: case SDLK_MENU: return NamedKey::ContextMenu;
    // Three different SDL keycodes all give Clear.
    case SDLK_CLEAR: case SDLK_KP_CLEAR: case SDLK_CLEARAGAIN: return NamedKey::Clear;
    case SDLK_HELP: return NamedKey::Help;
    case SDLK_SELECT: return NamedKey::Select;
    case SDLK_EXECUTE: return NamedKey::Execute;
    case SDLK_UNDO: return NamedKey::Undo;
    case SDLK_AGAIN: return NamedKey::Redo;
    case SDLK_CUT: return NamedKey::Cut;
    case SDLK_COPY: return NamedKey::Copy;
    case SDLK_PASTE: return NamedKey::Paste;
    case SDLK_FIND: return NamedKey::Find;
    case SDLK_VOLUMEUP: return NamedKey::AudioVolumeUp;
    case SDLK_VOLUMEDOWN: return NamedKey::AudioVolumeDown;
    // Both SDL mute keycodes give the same named key.
    case SDLK_MUTE: case SDLK_AUDIOMUTE: return NamedKey::AudioVolumeMute;
    case SDLK_AUDIOPLAY: return NamedKey::MediaPlayPause;
    case SDLK_AUDIOSTOP: return NamedKey::MediaStop;
    case SDLK_AUDIONEXT: return NamedKey::MediaTrackNext;
    case SDLK_AUDIOPREV: return NamedKey::MediaTrackPrevious;
    case SDLK_AC_BACK: return NamedKey::BrowserBack;
    case SDLK_AC_FORWARD: return NamedKey::BrowserForward;
    case SDLK_AC_REFRESH: return NamedKey::BrowserRefresh;
    case SDLK_AC_STOP: case SDLK_STOP: return NamedKey::BrowserStop;
    case SDLK_AC_SEARCH: return NamedKey::BrowserSearch;
    case SDLK_AC_HOME: return NamedKey::BrowserHome;
    case SDLK_AC_BOOKMARKS: return NamedKey::BrowserFavorites;
    case SDLK_MAIL: return NamedKey::LaunchMail;
    case SDLK_COMPUTER: return NamedKey::LaunchApplication1;
    case SDLK_CALCULATOR: return NamedKey::LaunchApplication2;
    case SDLK_POWER: return NamedKey::Power;
    case SDLK_SLEEP: return NamedKey::Sleep;
    case SDLK_EJECT: return NamedKey::Eject;
    case SDLK_BRIGHTNESSUP: return NamedKey::BrightnessUp;
    case SDLK_BRIGHTNESSDOWN: return NamedKey::BrightnessDown;
    // Printable keys such as letters, digits and punctuation land here on purpose, so their
    // character comes from the keycode itself.
    default: return std::nullopt;
    }
}

/// Keypad keys: characters with Num Lock on, navigation keys with it off.
std::optional<LogicalKey> keypad_key_for(SDL_Keycode keycode, bool num_lock) {
    // navigation is none for operator keys, so those give their character whatever the state of
    // Num Lock.
    struct KeypadKey {
        SDL_Keycode keycode;
        const char* character;
        std::optional<NamedKey> navigation;
    };
    // Searched linearly, and the first entry with a matching keycode wins. Both keypad equals
    // keycodes give "=".
    static const KeypadKey kKeypad[] = {
        {SDLK_KP_0, "0", NamedKey::Insert},     {SDLK_KP_1, "1", NamedKey::End},
        {SDLK_KP_2, "2", NamedKey::ArrowDown},  {SDLK_KP_3, "3", NamedKey::PageDown},
        {SDLK_KP_4, "4", NamedKey::ArrowLeft},  {SDLK_KP_5, "5", NamedKey::Clear},
        {SDLK_KP_6, "6", NamedKey::ArrowRight}, {SDLK_KP_7, "7", NamedKey::Home},
        {SDLK_KP_8, "8", NamedKey::ArrowUp},    {SDLK_KP_9, "9", NamedKey::PageUp},
        {SDLK_KP_PERIOD, ".", NamedKey::Delete}, {SDLK_KP_DIVIDE, "/", std::nullopt},
        {SDLK_KP_MULTIPLY, "*", std::nullopt},  {SDLK_KP_MINUS, "-", std::nullopt},
        {SDLK_KP_PLUS, "+", std::nullopt},      {SDLK_KP_EQUALS, "=", std::nullopt},
        {SDLK_KP_EQUALSAS400, "=", std::nullopt}, {SDLK_KP_COMMA, ",", std::nullopt},
        {SDLK_KP_LEFTPAREN, "(", std::nullopt}, {SDLK_KP_RIGHTPAREN, ")", std::nullopt},
    };
    // Example: KP_4 with Num Lock off gives ArrowLeft and with it on gives "4", while KP_PLUS
    // gives "+" either way.
    for (const auto& k : kKeypad) {
        if (k.keycode == keycode) {
            if (!num_lock && k.navigation) {
                return LogicalKey::of(*k.navigation);
            }
            return LogicalKey::of(std::string(k.character));
        }
    }
    return std::nullopt;
}

// Only SDL's three standard buttons get a name. Buttons 4 and up, such as side buttons, become
// Other, and their number survives in raw_button, which PointerCapture uses.
PointerButton pointer_button_for(std::uint8_t sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return PointerButton::Primary;
    case SDL_BUTTON_RIGHT: return PointerButton::Secondary;
    case SDL_BUTTON_MIDDLE: return PointerButton::Middle;
    default: return PointerButton::Other;
    }
}

} // namespace

// Names the physical key position whatever the layout, so the key in the A position gives "KeyA"
// even where it types another letter. Unlisted scancodes give "Unidentified". The mapping is not
// one to one, since several scancodes share a name.
std::string_view code_for_scancode(SDL_Scancode scancode) {
    switch (scancode) {
    case SDL_SCANCODE_A: return "KeyA";
    case SDL_SCANCODE_B: return "KeyB";
    case SDL_SCANCODE_C: return "KeyC";
    case SDL_SCANCODE_D: return "KeyD";
    case SDL_SCANCODE_E: return "KeyE";
    case SDL_SCANCODE_F: return "KeyF";
    case SDL_SCANCODE_G: return "KeyG";
    case SDL_SCANCODE_H: return "KeyH";
    case SDL_SCANCODE_I: return "KeyI";
    case SDL_SCANCODE_J: return "KeyJ";
    case SDL_SCANCODE_K: return "KeyK";
    case SDL_SCANCODE_L: return "KeyL";
    case SDL_SCANCODE_M: return "KeyM";
    case SDL_SCANCODE_N: return "KeyN";
    case SDL_SCANCODE_O: return "KeyO";
    case SDL_SCANCODE_P: return "KeyP";
    case SDL_SCANCODE_Q: return "KeyQ";
    case SDL_SCANCODE_R: return "KeyR";
    case SDL_SCANCODE_S: return "KeyS";
    case SDL_SCANCODE_T: return "KeyT";
    case SDL_SCANCODE_U: return "KeyU";
    case SDL_SCANCODE_V: return "KeyV";
    case SDL_SCANCODE_W: return "KeyW";
    case SDL_SCANCODE_X: return "KeyX";
    case SDL_SCANCODE_Y: return "KeyY";
    case SDL_SCANCODE_Z: return "KeyZ";
    case SDL_SCANCODE_1: return "Digit1";
    case SDL_SCANCODE_2: return "Digit2";
    case SDL_SCANCODE_3: return "Digit3";
    case SDL_SCANCODE_4: return "Digit4";
    case SDL_SCANCODE_5: return "Digit5";
    case SDL_SCANCODE_6: return "Digit6";
    case SDL_SCANCODE_7: return "Digit7";
    case SDL_SCANCODE_8: return "Digit8";
    case SDL_SCANCODE_9: return "Digit9";
    case SDL_SCANCODE_0: return "Digit0";
    case SDL_SCANCODE_RETURN: return "Enter";
    case SDL_SCANCODE_ESCAPE: return "Escape";
    case SDL_SCANCODE_BACKSPACE: return "Backspace";
    case SDL_SCANCODE_TAB: return "Tab";
    case SDL_SCANCODE_SPACE: return "Space";
    case SDL_SCANCODE_MINUS: return "Minus";
    case SDL_SCANCODE_EQUALS: return "Equal";
    case SDL_SCANCODE_LEFTBRACKET: return "BracketLeft";
    case SDL_SCANCODE_RIGHTBRACKET: return "BracketRight";
    case SDL_SCANCODE_BACKSLASH: return "Backslash";
    // The non-US hash key shares "Backslash" with the backslash key, so a code alone does not tell
    // the two apart.
    case SDL_SCANCODE_NONUSHASH: return "Backslash";
    case SDL_SCANCODE_SEMICOLON: return "Semicolon";
    case SDL_SCANCODE_APOSTROPHE: return "Quote";
    case SDL_SCANCODE_GRAVE: return "Backquote";
    case SDL_SCANCODE_COMMA: return "Comma";
    case SDL_SCANCODE_PERIOD: return "Period";
    case SDL_SCANCODE_SLASH: return "Slash";
    case SDL_SCANCODE_CAPSLOCK: return "CapsLock";
    case SDL_SCANCODE_F1: return "F1";
    case SDL_SCANCODE_F2: return "F2";
    case SDL_SCANCODE_F3: return "F3";
    case SDL_SCANCODE_F4: return "F4";
    case SDL_SCANCODE_F5: return "F5";
    case SDL_SCANCODE_F6: return "F6";
    case SDL_SCANCODE_F7: return "F7";
    case SDL_SCANCODE_F8: return "F8";
    case SDL_SCANCODE_F9: return "F9";
    case SDL_SCANCODE_F10: return "F10";
    case SDL_SCANCODE_F11: return "F11";
    case SDL_SCANCODE_F12: return "F12";
    case SDL_SCANCODE_F13: return "F13";
    case SDL_SCANCODE_F14: return "F14";
    case SDL_SCANCODE_F15: return "F15";
    case SDL_SCANCODE_F16: return "F16";
    case SDL_SCANCODE_F17: return "F17";
    case SDL_SCANCODE_F18: return "F18";
    case SDL_SCANCODE_F19: return "F19";
    case SDL_SCANCODE_F20: return "F20";
    case SDL_SCANCODE_F21: return "F21";
    case SDL_SCANCODE_F22: return "F22";
    case SDL_SCANCODE_F23: return "F23";
    case SDL_SCANCODE_F24: return "F24";
    case SDL_SCANCODE_PRINTSCREEN: return "PrintScreen";
    case SDL_SCANCODE_SCROLLLOCK: return "ScrollLock";
    case SDL_SCANCODE_PAUSE: return "Pause";
    case SDL_SCANCODE_INSERT: return "Insert";
    case SDL_SCANCODE_HOME: return "Home";
    case SDL_SCANCODE_PAGEUP: return "PageUp";
    case SDL_SCANCODE_DELETE: return "Delete";
    case SDL_SCANCODE_END: return "End";
    case SDL_SCANCODE_PAGEDOWN: return "PageDown";
    case SDL_SCANCODE_RIGHT: return "ArrowRight";
    case SDL_SCANCODE_LEFT: return "ArrowLeft";
    case SDL_SCANCODE_DOWN: return "ArrowDown";
    case SDL_SCANCODE_UP: return "ArrowUp";
    case SDL_SCANCODE_NUMLOCKCLEAR: return "NumLock";
    case SDL_SCANCODE_KP_DIVIDE: return "NumpadDivide";
    case SDL_SCANCODE_KP_MULTIPLY: return "NumpadMultiply";
    case SDL_SCANCODE_KP_MINUS: return "NumpadSubtract";
    case SDL_SCANCODE_KP_PLUS: return "NumpadAdd";
    case SDL_SCANCODE_KP_ENTER: return "NumpadEnter";
    case SDL_SCANCODE_KP_0: return "Numpad0";
    case SDL_SCANCODE_KP_1: return "Numpad1";
    case SDL_SCANCODE_KP_2: return "Numpad2";
    case SDL_SCANCODE_KP_3: return "Numpad3";
    case SDL_SCANCODE_KP_4: return "Numpad4";
    case SDL_SCANCODE_KP_5: return "Numpad5";
    case SDL_SCANCODE_KP_6: return "Numpad6";
    case SDL_SCANCODE_KP_7: return "Numpad7";
    case SDL_SCANCODE_KP_8: return "Numpad8";
    case SDL_SCANCODE_KP_9: return "Numpad9";
    case SDL_SCANCODE_KP_PERIOD: return "NumpadDecimal";
    case SDL_SCANCODE_NONUSBACKSLASH: return "IntlBackslash";
    // Both the Application and Menu scancodes give "ContextMenu", matching how named_key_for folds
    // their keycodes.
    case SDL_SCANCODE_APPLICATION: return "ContextMenu";
    case SDL_SCANCODE_POWER: return "Power";
    case SDL_SCANCODE_KP_EQUALS: return "NumpadEqual";
    case SDL_SCANCODE_EXECUTE: return "Execute";
    case SDL_SCANCODE_HELP: return "Help";
    case SDL_SCANCODE_MENU: return "ContextMenu";
    case SDL_SCANCODE_SELECT: return "Select";
    // The Stop and AC Stop scancodes both give "BrowserStop".
    case SDL_SCANCODE_STOP: return "BrowserStop";
    case SDL_SCANCODE_AGAIN: return "Again";
    case SDL_SCANCODE_UNDO: return "Undo";
    case SDL_SCANCODE_CUT: return "Cut";
    case SDL_SCANCODE_COPY: return "Copy";
    case SDL_SCANCODE_PASTE: return "Paste";
    case SDL_SCANCODE_FIND: return "Find";
    case SDL_SCANCODE_MUTE: return "AudioVolumeMute";
    case SDL_SCANCODE_VOLUMEUP: return "AudioVolumeUp";
    case SDL_SCANCODE_VOLUMEDOWN: return "AudioVolumeDown";
    case SDL_SCANCODE_KP_COMMA: return "NumpadComma";
    case SDL_SCANCODE_INTERNATIONAL1: return "IntlRo";
    case SDL_SCANCODE_INTERNATIONAL2: return "KanaMode";
    case SDL_SCANCODE_INTERNATIONAL3: return "IntlYen";
    case SDL_SCANCODE_INTERNATIONAL4: return "Convert";
    case SDL_SCANCODE_INTERNATIONAL5: return "NonConvert";
    case SDL_SCANCODE_LANG1: return "Lang1";
    case SDL_SCANCODE_LANG2: return "Lang2";
    case SDL_SCANCODE_LANG3: return "Lang3";
    case SDL_SCANCODE_LANG4: return "Lang4";
    case SDL_SCANCODE_LANG5: return "Lang5";
    case SDL_SCANCODE_KP_LEFTPAREN: return "NumpadParenLeft";
    case SDL_SCANCODE_KP_RIGHTPAREN: return "NumpadParenRight";
    case SDL_SCANCODE_KP_BACKSPACE: return "NumpadBackspace";
    case SDL_SCANCODE_KP_CLEAR: return "NumpadClear";
    case SDL_SCANCODE_KP_CLEARENTRY: return "NumpadClearEntry";
    case SDL_SCANCODE_KP_MEMSTORE: return "NumpadMemoryStore";
    case SDL_SCANCODE_KP_MEMRECALL: return "NumpadMemoryRecall";
    case SDL_SCANCODE_KP_MEMCLEAR: return "NumpadMemoryClear";
    case SDL_SCANCODE_KP_MEMADD: return "NumpadMemoryAdd";
    case SDL_SCANCODE_KP_MEMSUBTRACT: return "NumpadMemorySubtract";
    case SDL_SCANCODE_KP_HASH: return "NumpadHash";
    case SDL_SCANCODE_LCTRL: return "ControlLeft";
    case SDL_SCANCODE_LSHIFT: return "ShiftLeft";
    case SDL_SCANCODE_LALT: return "AltLeft";
    case SDL_SCANCODE_LGUI: return "MetaLeft";
    case SDL_SCANCODE_RCTRL: return "ControlRight";
    case SDL_SCANCODE_RSHIFT: return "ShiftRight";
    case SDL_SCANCODE_RALT: return "AltRight";
    case SDL_SCANCODE_RGUI: return "MetaRight";
    case SDL_SCANCODE_AUDIONEXT: return "MediaTrackNext";
    case SDL_SCANCODE_AUDIOPREV: return "MediaTrackPrevious";
    case SDL_SCANCODE_AUDIOSTOP: return "MediaStop";
    case SDL_SCANCODE_AUDIOPLAY: return "MediaPlayPause";
    // Both SDL mute scancodes give "AudioVolumeMute", as in named_key_for.
    case SDL_SCANCODE_AUDIOMUTE: return "AudioVolumeMute";
    case SDL_SCANCODE_MEDIASELECT: return "MediaSelect";
    case SDL_SCANCODE_MAIL: return "LaunchMail";
    case SDL_SCANCODE_CALCULATOR: return "LaunchApp2";
    case SDL_SCANCODE_COMPUTER: return "LaunchApp1";
    case SDL_SCANCODE_AC_SEARCH: return "BrowserSearch";
    case SDL_SCANCODE_AC_HOME: return "BrowserHome";
    case SDL_SCANCODE_AC_BACK: return "BrowserBack";
    case SDL_SCANCODE_AC_FORWARD: return "BrowserForward";
    case SDL_SCANCODE_AC_STOP: return "BrowserStop";
    case SDL_SCANCODE_AC_REFRESH: return "BrowserRefresh";
    case SDL_SCANCODE_AC_BOOKMARKS: return "BrowserFavorites";
    case SDL_SCANCODE_EJECT: return "Eject";
    case SDL_SCANCODE_SLEEP: return "Sleep";
    case SDL_SCANCODE_AUDIOREWIND: return "MediaRewind";
    case SDL_SCANCODE_AUDIOFASTFORWARD: return "MediaFastForward";
    default: return "Unidentified";
    }
}

// Each KMOD group mask covers both sides, so either Control key sets the first flag. The flags are
// passed in the order control, shift, alt, GUI.
Modifiers modifiers_for(std::uint16_t m) {
    return Modifiers{(m & KMOD_CTRL) != 0, (m & KMOD_SHIFT) != 0, (m & KMOD_ALT) != 0, (m & KMOD_GUI) != 0};
}

// Keypad keys come first because their result depends on Num Lock. Named keys come before the
// character path because Space, Tab, Return and Backspace have keycodes that would otherwise be
// taken as characters; Space, for example, is 0x20 and would give " ".
LogicalKey logical_key_for(SDL_Keycode keycode, std::uint16_t sdl_modifiers) {
    if (auto keypad = keypad_key_for(keycode, (sdl_modifiers & KMOD_NUM) != 0)) {
        return *keypad;
    }
    if (auto named = named_key_for(keycode)) {
        return LogicalKey::of(*named);
    }
    // Keycodes with the scancode mask bit set stand for keys that have no character, and zero or
    // negative keycodes name nothing. All of them become unidentified.
    if ((keycode & SDLK_SCANCODE_MASK) != 0 || keycode <= 0 || keycode == SDLK_DELETE) {
        return LogicalKey::unidentified();
    }
    auto cp = static_cast<std::uint32_t>(keycode);
    // Refuses control characters below 0x20, values beyond Unicode, and surrogates D800 to DFFF,
    // none of which is a character that append_utf8 could encode.
    if (cp < 0x20 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return LogicalKey::unidentified();
    }
    // Shift and Caps Lock cancel each other: either alone gives 'A' for 'a', and both together
    // give 'a'. Only ASCII letters are cased here; other characters keep the keycode's value until
    // a text input event replaces them.
    if (cp >= 'a' && cp <= 'z') {
        const bool upper = ((sdl_modifiers & KMOD_SHIFT) != 0) != ((sdl_modifiers & KMOD_CAPS) != 0);
        if (upper) {
            cp = cp - 'a' + 'A';
        }
    }
    std::string character;
    support::append_utf8(character, cp);
    return LogicalKey::of(std::move(character));
}

// Asks SDL for SDL_TEXTEDITING_EXT events, so a composition too long for the short event arrives
// whole. The hint is set when the translator is constructed.
EventTranslator::EventTranslator() { SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1"); }

void EventTranslator::translate(const SDL_Event& event, std::vector<Event>& out) {
    // Text input is the only event that does not flush first, because it may belong to the press
    // that is still pending.
    if (event.type == SDL_TEXTINPUT) {
        translate_text(event.text, out);
        return;
    }
    // Any other event ends the chance of text for a pending press, so that press is emitted before
    // this event's own output and the order of events is kept.
    flush(out);
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        translate_key(event.key, out);
        break;
    case SDL_MOUSEMOTION:
        // Stored so that a later wheel event, which is placed at m_pointer, uses the last position
        // seen.
        m_pointer = logical(event.motion.x, event.motion.y);
        out.emplace_back(PointerMoved{m_pointer, modifiers_for(static_cast<std::uint16_t>(SDL_GetModState()))});
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        m_pointer = logical(event.button.x, event.button.y);
        PointerButtonEvent button;
        button.button = pointer_button_for(event.button.button);
        button.raw_button = event.button.button;
        button.state = event.type == SDL_MOUSEBUTTONDOWN ? ButtonState::Pressed : ButtonState::Released;
        button.position = m_pointer;
        // An SDL click count of 0 is reported as 1, so a press always counts at least one click.
        button.clicks = event.button.clicks == 0 ? 1 : event.button.clicks;
        button.modifiers = modifiers_for(static_cast<std::uint16_t>(SDL_GetModState()));
        out.emplace_back(button);
        break;
    }
    case SDL_MOUSEWHEEL: {
        WheelEvent wheel;
        wheel.unit = WheelEvent::Unit::Line;
        const double flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
        // SDL counts up (away from the user) as positive; the toolkit counts scrolling down.
        wheel.dx = static_cast<double>(event.wheel.preciseX) * flip;
        // A flipped wheel negates both axes. With preciseY 1.0 the normal direction gives dy -1
        // and the flipped one gives dy 1.
        wheel.dy = -static_cast<double>(event.wheel.preciseY) * flip;
        wheel.position = m_pointer;
        wheel.modifiers = modifiers_for(static_cast<std::uint16_t>(SDL_GetModState()));
        out.emplace_back(wheel);
        break;
    }
    case SDL_TEXTEDITING:
        // strnlen is bounded by the size of the array, so the length stays within the event's
        // buffer even when no terminator is found.
        translate_editing(std::string_view(event.edit.text, ::strnlen(event.edit.text, sizeof event.edit.text)),
                          event.edit.start, out);
        break;
    case SDL_TEXTEDITING_EXT:
        // A composition longer than the short event's buffer: whole, on the heap, ours to free.
        if (event.editExt.text != nullptr) {
            translate_editing(event.editExt.text, event.editExt.start, out);
            // translate_editing has already copied the text into its event through repair_utf8, so
            // the SDL buffer can be freed here.
            SDL_free(event.editExt.text);
        }
        break;
    case SDL_WINDOWEVENT:
        // Window events other than leave, focus gained and focus lost produce nothing.
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
            out.emplace_back(PointerLeft{});
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            out.emplace_back(FocusChanged{true});
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            out.emplace_back(FocusChanged{false});
        }
        break;
    default:
        break;
    }
}

void EventTranslator::translate_key(const SDL_KeyboardEvent& key, std::vector<Event>& out) {
    KeyEvent event;
    event.state = key.state == SDL_PRESSED ? KeyState::Pressed : KeyState::Released;
    event.repeat = key.repeat != 0;
    // The modifiers are read from the key event itself, while pointer events use
    // SDL_GetModState().
    event.modifiers = modifiers_for(key.keysym.mod);
    event.key = logical_key_for(key.keysym.sym, key.keysym.mod);
    event.code = code_for_scancode(key.keysym.scancode);
    // Because translate flushed before calling this, at most one press waits at a time; a second
    // press first sends out the one before it.
    if (event.state == KeyState::Pressed) {
        m_pending_press = std::move(event);
    } else {
        // The flush in translate has already sent out any pending press, so a press without text
        // still comes out ahead of its release.
        out.emplace_back(std::move(event));
    }
}

void EventTranslator::translate_text(const SDL_TextInputEvent& text, std::vector<Event>& out) {
    // The text is bounded by the event's buffer and repaired, so a character cut at the buffer end
    // does not pass on malformed UTF-8.
    std::string composed = support::repair_utf8(std::string_view(text.text, ::strnlen(text.text, sizeof text.text)));
    // The pending press takes this text and is emitted at once, so any further text input before
    // the next press is treated as standalone text.
    if (m_pending_press && !m_pending_press->text) {
        // The layout knows better than the keycode which character a press makes ("!" for
        // Shift+1, "é" on a French layout), so a character key takes the composed text.
        if (m_pending_press->key.kind == LogicalKey::Kind::Character) {
            // A named key such as Enter keeps its name and only gains the text.
            m_pending_press->key.character = composed;
        }
        m_pending_press->text = std::move(composed);
        flush(out);
        return;
    }
    flush(out);
    // Text without a key press of its own (an input method committing a word).
    KeyEvent event;
    // Standalone text goes out as a key event with an unidentified key, carrying the text as its
    // only content.
    event.key = LogicalKey::unidentified();
    event.text = std::move(composed);
    out.emplace_back(std::move(event));
}

void EventTranslator::translate_editing(std::string_view raw, Sint32 start, std::vector<Event>& out) {
    // The short event may still cut a composition inside a character, and SDL counts the caret
    // in characters; the toolkit wants valid UTF-8 and a byte index.
    TextEditing editing;
    // Repaired first so that the caret conversion below walks valid UTF-8.
    editing.text = support::repair_utf8(raw);
    // A negative start is treated as 0, placing the caret before the first character.
    editing.cursor =
        support::utf8_byte_index_of_unit(editing.text, start < 0 ? 0 : static_cast<std::size_t>(start));
    out.emplace_back(std::move(editing));
}

// Emits the held press, if any, and clears it, so the same press can never be emitted twice.
void EventTranslator::flush(std::vector<Event>& out) {
    if (m_pending_press) {
        out.emplace_back(std::move(*m_pending_press));
        m_pending_press.reset();
    }
}

} // namespace pemu_ui::sdl
