#include "vt/KeyEncoding.h"

#include <string_view>

namespace remote::vt {

namespace {

using pemu_ui::KeyEvent;
using pemu_ui::LogicalKey;
using pemu_ui::NamedKey;

// The fixed bytes of the named keys a shell needs; nothing for the other named keys.
std::string_view named_key_bytes(NamedKey key) {
    switch (key) {
    case NamedKey::Enter:
        return "\r";
    case NamedKey::Tab:
        return "\t";
    case NamedKey::Space:
        return " ";
    case NamedKey::ArrowUp:
        return "\x1b[A";
    case NamedKey::ArrowDown:
        return "\x1b[B";
    case NamedKey::ArrowRight:
        return "\x1b[C";
    case NamedKey::ArrowLeft:
        return "\x1b[D";
    case NamedKey::Home:
        return "\x1b[H";
    case NamedKey::End:
        return "\x1b[F";
    case NamedKey::Backspace:
        return "\x7f";
    case NamedKey::Delete:
        return "\x1b[3~";
    case NamedKey::Escape:
        return "\x1b";
    default:
        return {};
    }
}

// The text the press produced; an empty text counts as none.
std::string event_text(const KeyEvent& event) {
    return event.text.has_value() ? *event.text : std::string();
}

// The window's own shortcuts with Control or Super: the character string, lower-cased.
bool is_window_binding(const KeyEvent& event, bool session_page) {
    if (event.key.kind != LogicalKey::Kind::Character ||
        (!event.modifiers.control && !event.modifiers.super)) {
        return false;
    }
    std::string lower = event.key.character;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower == "n" || lower == "f" || (lower == "w" && session_page);
}

std::string encode_character_key(const KeyEvent& event) {
    const std::string& character = event.key.character;
    if (event.modifiers.control) {
        if (character.empty()) {
            return {};
        }
        // A letter is one byte in UTF-8, so the first byte decides whether the first
        // character is a letter.
        const char first = character.front();
        if (first >= 'a' && first <= 'z') {
            return std::string(1, static_cast<char>(first - 'a' + 1));
        }
        if (first >= 'A' && first <= 'Z') {
            return std::string(1, static_cast<char>(first - 'A' + 1));
        }
    }
    std::string text = event_text(event);
    return text.empty() ? character : text;
}

} // namespace

bool key_goes_to_terminal(const KeyEvent& event, const TerminalKeyFacts& facts) {
    if (event.state != pemu_ui::KeyState::Pressed || facts.confirmation_pending) {
        return false;
    }
    if (is_window_binding(event, facts.session_page)) {
        return false;
    }
    if (event.key.is(NamedKey::Escape) && facts.session_page && facts.fullscreen) {
        return false;
    }
    return facts.session_page && facts.ssh_connected;
}

std::string encode_terminal_key(const KeyEvent& event) {
    if (event.state != pemu_ui::KeyState::Pressed) {
        return {};
    }
    switch (event.key.kind) {
    case LogicalKey::Kind::Named: {
        const std::string_view fixed = named_key_bytes(event.key.named);
        return fixed.empty() ? event_text(event) : std::string(fixed);
    }
    case LogicalKey::Kind::Character:
        return encode_character_key(event);
    case LogicalKey::Kind::Dead:
    case LogicalKey::Kind::Unidentified:
        break;
    }
    return event_text(event);
}

} // namespace remote::vt
