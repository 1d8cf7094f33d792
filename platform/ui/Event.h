#pragma once

// Input events the toolkit delivers to a widget, independent of the window system.
// Positions are in logical pixels (physical pixels divided by the display scale).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pemu_ui {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

enum class ButtonState : std::uint8_t { Pressed, Released };

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle, Other };

struct Modifiers {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct PointerMoved {
    Point position;
    /// The keyboard modifiers held during the move (a program that follows the pointer may
    /// want them).
    Modifiers modifiers{};
};

struct PointerLeft {};

struct PointerButtonEvent {
    PointerButton button = PointerButton::Primary;
    /// The window system's button number, meaningful for `Other` (4 = back, 5 = forward, …).
    std::uint8_t raw_button = 1;
    ButtonState state = ButtonState::Pressed;
    Point position;
    /// Presses in quick succession at about the same place: 1 for a single click, 2 for a
    /// double click, 3 for a triple click and so on. Releases carry the count of their press.
    std::uint8_t clicks = 1;
    /// The keyboard modifiers held at the press (Shift+click extends a selection).
    Modifiers modifiers;
};

struct WheelEvent {
    enum class Unit : std::uint8_t { Line, Pixel };
    Unit unit = Unit::Line;
    /// Positive x scrolls right, positive y scrolls down (content moves up).
    double dx = 0;
    double dy = 0;
    Point position;
    /// The keyboard modifiers held while the wheel turned (Shift+wheel, Ctrl+wheel).
    Modifiers modifiers{};
};

/// W3C UI Events named key values (the subset a desktop keyboard produces).
enum class NamedKey : std::uint8_t {
    Enter, Tab, Space, Backspace, Delete, Escape, Insert,
    ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Home, End, PageUp, PageDown,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    Shift, Control, Alt, AltGraph, Meta, CapsLock, NumLock, ScrollLock,
    PrintScreen, Pause, ContextMenu, Clear, Help, Select, Execute, Undo, Redo, Cut, Copy, Paste, Find,
    AudioVolumeUp, AudioVolumeDown, AudioVolumeMute, MediaPlayPause, MediaStop,
    MediaTrackNext, MediaTrackPrevious, BrowserBack, BrowserForward, BrowserRefresh, BrowserStop,
    BrowserSearch, BrowserHome, BrowserFavorites, LaunchMail, LaunchApplication1, LaunchApplication2,
    Power, Sleep, Eject, BrightnessUp, BrightnessDown,
};

/// The W3C text of a named key ("Enter", "ArrowUp", "F5"). The toolkit reports the space bar
/// as the named key "Space".
std::string_view named_key_text(NamedKey key);

/// The logical key: what the key means under the current layout.
struct LogicalKey {
    enum class Kind : std::uint8_t { Named, Character, Dead, Unidentified };
    Kind kind = Kind::Unidentified;
    NamedKey named = NamedKey::Enter; ///< meaningful for Kind::Named
    std::string character;            ///< meaningful for Kind::Character (a character string)

    static LogicalKey of(NamedKey key) { return LogicalKey{Kind::Named, key, {}}; }
    static LogicalKey of(std::string text) { return LogicalKey{Kind::Character, NamedKey::Enter, std::move(text)}; }
    static LogicalKey unidentified() { return LogicalKey{}; }
    static LogicalKey dead() { return LogicalKey{Kind::Dead, NamedKey::Enter, {}}; }

    [[nodiscard]] bool is(NamedKey key) const { return kind == Kind::Named && named == key; }
    friend bool operator==(const LogicalKey&, const LogicalKey&) = default;
};

enum class KeyState : std::uint8_t { Pressed, Released };

struct KeyEvent {
    KeyState state = KeyState::Pressed;
    bool repeat = false;
    Modifiers modifiers;
    LogicalKey key;
    /// The physical key as a W3C UI Events code value ("KeyA", "Digit1", "ArrowUp"), or
    /// "Unidentified". Always a string with static storage.
    std::string_view code = "Unidentified";
    /// The committed text the press produced, as the platform composed it. An input method
    /// that commits a word without a key of its own delivers a press whose key is
    /// unidentified and whose text is the word.
    std::optional<std::string> text;
};

/// The input method's pre-edit (composition) text changed: what the user is composing before
/// it is committed. An empty text ends the composition without committing anything; the
/// committed result arrives as a KeyEvent's text.
struct TextEditing {
    std::string text;   ///< valid UTF-8
    std::size_t cursor = 0; ///< the composition's caret, a byte index into `text`
};

/// The window gained or lost keyboard focus.
struct FocusChanged {
    bool focused = false;
};

/// The letter a shortcut such as Ctrl+C names, in lower case, or '\0'. The layout's Latin
/// letter wins (Ctrl+Z is Z on a French layout too); a key whose character is not ASCII (a
/// Cyrillic or Greek layout) is taken by its physical key's place on a US keyboard.
[[nodiscard]] char shortcut_letter(const KeyEvent& key);

/// "Ctrl" for shortcuts: Control, or the platform's command (Super/Meta) key.
[[nodiscard]] inline bool is_command(const Modifiers& modifiers) { return modifiers.control || modifiers.super; }

/// The pointer shapes a widget can ask for. Hidden: the widget draws a pointer of its own.
enum class CursorShape : std::uint8_t { Arrow, IBeam, Hand, Hidden };

using Event =
    std::variant<PointerMoved, PointerLeft, PointerButtonEvent, WheelEvent, KeyEvent, FocusChanged, TextEditing>;

} // namespace pemu_ui
