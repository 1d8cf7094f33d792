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

/// The bytes one key press sends to the shell; empty when it sends nothing (then no send is
/// made). Named keys use fixed sequences (Enter CR, Backspace DEL, arrows ESC [ A-D, Home
/// ESC [ H, End ESC [ F, Delete ESC [ 3 ~) whatever the modifiers; Control with a letter sends
/// the control code 0x01-0x1A; everything else sends the text the press produced, or the key's
/// character. Releases send nothing. Pure; any thread.
[[nodiscard]] std::string encode_terminal_key(const pemu_ui::KeyEvent& event);

} // namespace remote::vt
