/*
 * Maps a key event and a snapshot of the window's state to a KeyBinding, which says whether the
 * window took the key and lists the steps to run in order. bind_key checks in this order: an open
 * confirmation, which takes every key; key releases, which are never taken; the window's Ctrl
 * letter chords; Escape, which bind_escape settles by page; Enter; Tab in forms; and arrows and
 * slash on the list. terminal_font_after is separate from this order and is a pure font-size
 * calculation.
 */
#include "app/shell/KeyBindings.h"

#include <algorithm>

namespace remote::app {

using pemu_ui::KeyEvent;
using pemu_ui::NamedKey;
using Page = ViewMode::Page;

namespace {

// The key must be a single character held with the command modifier. The letter matches in lower
// case or upper case; for example 'n' gives 'n' - 'a' + 'A', which is 'N'.
bool is_command_letter(const KeyEvent& event, char letter, const KeyFacts& f) {
    if (!pemu_ui::is_command(event.modifiers) || event.key.kind != pemu_ui::LogicalKey::Kind::Character ||
        event.key.character.size() != 1) {
        return false;
    }
    if (f.terminal_has_keyboard && !event.modifiers.super && !event.modifiers.shift) {
        return false; // the remote program's chord
    }
    const char c = event.key.character[0];
    return c == letter || c == letter - 'a' + 'A';
}

bool is_slash(const KeyEvent& event) {
    return !pemu_ui::is_command(event.modifiers) && event.key.kind == pemu_ui::LogicalKey::Kind::Character &&
           event.key.character == "/";
}

// Every binding built here counts as handled. With an empty step list the key is swallowed, not
// passed on.
KeyBinding take(std::vector<BindingStep> steps) {
    return KeyBinding{true, std::move(steps)};
}

KeyBinding bind_escape(const KeyFacts& f) {
    // The narrow rail closes before any page sees the key.
    if (f.narrow && f.flap_open) {
        return take({UiCommand{cmd::ToggleNavigation{}}});
    }
    switch (f.page) {
    case Page::List:
        // The search box is field 0. The optional is compared with 0, so when no field has focus
        // the test is false and Escape is left unhandled.
        if (f.focused_field == 0) {
            return take({ClearSearch{}});
        }
        return {};
    case Page::NewConnection:
    case Page::EditConnection:
        return take({UiCommand{cmd::CancelForm{}}});
    case Page::Session:
        if (f.fullscreen) {
            return take({UiCommand{cmd::ToggleFullscreen{}}});
        }
        // A session that is not Connecting or Connected is left on Escape, the same way a form is.
        if (!f.session_live) {
            return take({UiCommand{cmd::CancelForm{}}});
        }
        return {}; // a live session gets its Escape
    }
    return {};
}

} // namespace

// Shift is not checked, so Ctrl++ still works on layouts where + needs Shift. The result is
// clamped: at 32, Ctrl+= gives 33, which becomes 32, and at 8, Ctrl+- stays at 8.
std::optional<double> terminal_font_after(const KeyEvent& event, double current) {
    const auto& m = event.modifiers;
    if (event.state != pemu_ui::KeyState::Pressed || !m.control || m.alt || m.super ||
        event.key.kind != pemu_ui::LogicalKey::Kind::Character) {
        return std::nullopt;
    }
    const std::string& c = event.key.character;
    double next = current;
    if (c == "=" || c == "+") {
        next = current + 1;
    } else if (c == "-") {
        next = current - 1;
    } else if (c == "0") {
        next = kTerminalFontDefault;
    } else {
        return std::nullopt;
    }
    return std::clamp(next, kTerminalFontMin, kTerminalFontMax);
}

KeyBinding bind_key(const KeyEvent& event, const KeyFacts& f) {
    const bool pressed = event.state == pemu_ui::KeyState::Pressed;
    // This check comes before the release check, so releases are also taken with no steps while
    // the dialog is open.
    if (f.confirmation_pending) {
        if (pressed && event.key.is(NamedKey::Escape)) {
            return take({UiCommand{cmd::CancelPending{}}});
        }
        if (pressed && event.key.is(NamedKey::Enter)) {
            return take({UiCommand{cmd::ConfirmPending{}}});
        }
        return take({}); // every key belongs to the dialog while it is open
    }
    if (!pressed) {
        return {};
    }
    if (is_command_letter(event, 'n', f)) {
        return take({UiCommand{cmd::NewConnection{}}});
    }
    if (is_command_letter(event, 'f', f)) {
        if (f.page != Page::List) {
            // Two steps in this order: the list is shown first, and then its field 0 gets focus.
            return take({UiCommand{cmd::ShowList{}}, UiCommand{cmd::FocusField{0}}});
        }
        return take({UiCommand{cmd::FocusField{0}}});
    }
    // On other pages Ctrl+W falls through to the checks below. None of them match it, so it is
    // left unhandled.
    if (is_command_letter(event, 'w', f) && f.page == Page::Session) {
        return take({UiCommand{cmd::Disconnect{}}});
    }
    if (event.key.is(NamedKey::Escape)) {
        return bind_escape(f);
    }
    const bool form = f.page == Page::NewConnection || f.page == Page::EditConnection;
    if (event.key.is(NamedKey::Enter)) {
        // The selected connection connects even while the search hides its row.
        if (f.page == Page::List && f.selection) {
            return take({UiCommand{cmd::RequestConnection{*f.selection}}});
        }
        if (form) {
            return take({UiCommand{cmd::SaveForm{}}});
        }
        return {};
    }
    if (event.key.is(NamedKey::Tab) && form) {
        return take({UiCommand{cmd::FocusField{f.next_form_field}}});
    }
    // Only when no field has focus. An arrow with no connection to move to is still swallowed.
    if (f.page == Page::List && !f.focused_field) {
        if (event.key.is(NamedKey::ArrowDown) || event.key.is(NamedKey::ArrowUp)) {
            const auto& next = event.key.is(NamedKey::ArrowDown) ? f.selection_below : f.selection_above;
            if (next) {
                return take({UiCommand{cmd::SelectConnection{*next}}});
            }
            return take({});
        }
        if (is_slash(event)) {
            return take({UiCommand{cmd::FocusField{0}}});
        }
    }
    return {};
}

} // namespace remote::app
