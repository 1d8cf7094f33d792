#pragma once

// What a key press in the window sends to the remote shell of an SSH session.

#include <string>

#include "platform/ui/Event.h"

namespace remote::vt {

/// The window facts that decide whether a key press reaches the shell at all.
struct TerminalKeyFacts {
    /// A confirmation dialog is open; keys go to it.
    bool confirmation_pending = false;
    /// The session page is shown.
    bool session_page = false;
    /// The session page is shown full screen (Escape leaves full screen).
    bool fullscreen = false;
    /// The live session is an SSH session whose status is Connected.
    bool ssh_connected = false;
};

/// True when the key event should be encoded and sent to the shell: it is a press (auto-repeats
/// included), no confirmation is pending, it is none of the window's bindings (Control or Super
/// with "n", "f", or "w" on the session page; Escape in full screen), and a connected SSH session
/// is shown. When false, the window handles the key itself. Pure; any thread.
[[nodiscard]] bool key_goes_to_terminal(const pemu_ui::KeyEvent& event, const TerminalKeyFacts& facts);

/// The terminal modes that change what keys send (set by the remote program, read from
/// `Terminal::modes()`).
struct KeyModes {
    /// DECCKM: unmodified arrows, Home and End send ESC O instead of ESC [.
    bool application_cursor = false;
    /// DECKPAM: keypad keys send ESC O sequences instead of their text.
    bool application_keypad = false;
};

/// The bytes one key press sends to the shell, as xterm encodes it; empty when it sends nothing
/// (then no send is made). Releases send nothing.
/// - Arrows, Home and End: ESC [ A-D, H, F (ESC O in application cursor mode); with Shift, Alt
///   or Control ESC [ 1 ; m X, where m is 1 + Shift 1 + Alt 2 + Control 4.
/// - Insert, Delete, Page Up, Page Down: ESC [ 2, 3, 5, 6 ~ (ESC [ n ; m ~ with modifiers).
/// - F1-F4: ESC O P-S (ESC [ 1 ; m P-S with modifiers); F5-F12: ESC [ 15, 17-21, 23, 24 ~.
/// - Enter CR, Tab HT, Shift+Tab ESC [ Z, Backspace DEL (Control: BS), Escape ESC, Space (Control:
///   NUL).
/// - Control with a letter sends 0x01-0x1A, with @ [ \ ] ^ _ 0x00 and 0x1B-0x1F.
/// - Alt puts ESC before what the key sends without it (except where m carries it).
/// - In application keypad mode the numeric keypad (by physical code) sends ESC O p-y, M, j, k,
///   m, n, o.
/// - Everything else sends the text the press produced, or the key's character.
/// Pure; any thread.
[[nodiscard]] std::string encode_terminal_key(const pemu_ui::KeyEvent& event, const KeyModes& modes);
/// The same in the normal cursor and keypad modes.
[[nodiscard]] std::string encode_terminal_key(const pemu_ui::KeyEvent& event);

} // namespace remote::vt
