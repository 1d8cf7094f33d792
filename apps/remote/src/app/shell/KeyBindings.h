#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "app/UiCommand.h"
#include "app/ViewMode.h"
#include "platform/ui/Event.h"

namespace remote::app {

/// What the key bindings need to know about the window when a key arrives.
struct KeyFacts {
    bool confirmation_pending = false;
    bool narrow = false;
    bool flap_open = false;
    ViewMode::Page page = ViewMode::Page::List;
    bool fullscreen = false;
    /// The live session is Connecting or Connected.
    bool session_live = false;
    std::optional<int> focused_field;
    std::optional<actions::ConnectionId> selection;
    /// The connections Down and Up move the selection to, if any.
    std::optional<actions::ConnectionId> selection_below;
    std::optional<actions::ConnectionId> selection_above;
    /// The form field Tab moves to.
    int next_form_field = 1;
    /// A connected SSH terminal is shown and no text field has focus: plain Control chords
    /// belong to the remote program, and the window's own chords take Control+Shift.
    bool terminal_has_keyboard = false;
};

/// Escape in the focused search box: empty the search and release focus.
struct ClearSearch {
    friend bool operator==(const ClearSearch&, const ClearSearch&) = default;
};

using BindingStep = std::variant<UiCommand, ClearSearch>;

/// The outcome of a key: whether the window's bindings took it, and the steps to carry out in
/// order. A key that is taken with no steps is swallowed (any key but Escape and Enter while a
/// confirmation is open).
struct KeyBinding {
    bool handled = false;
    std::vector<BindingStep> steps;
};

/// The window's key bindings. "Ctrl" is Control or the platform's command key; letters compare
/// case-insensitively. While the terminal has the keyboard, a chord with Control (and not the
/// command key) must also hold Shift to be the window's, as in terminal emulators: Control+W
/// then deletes a word in the shell and Control+Shift+W disconnects. Keys not bound here go to
/// the focused text field or to the session.
[[nodiscard]] KeyBinding bind_key(const pemu_ui::KeyEvent& event, const KeyFacts& facts);

/// The terminal's font sizes: the default, the smallest and the largest, in logical pixels.
inline constexpr double kTerminalFontDefault = 14;
inline constexpr double kTerminalFontMin = 8;
inline constexpr double kTerminalFontMax = 32;

/// The terminal's font size after a press while the terminal has the keyboard: Ctrl+= (or
/// Ctrl++) one pixel larger, Ctrl+- one smaller, Ctrl+0 the default, kept between the smallest
/// and largest. None when the press is no font chord (Alt or the command key held, a release).
/// Pure.
[[nodiscard]] std::optional<double> terminal_font_after(const pemu_ui::KeyEvent& event, double current);

} // namespace remote::app
