#include "vt/KeyEncoding.h"

#include <string_view>

namespace remote::vt {

namespace {

using pemu_ui::KeyEvent;
using pemu_ui::LogicalKey;
using pemu_ui::NamedKey;

constexpr char kEsc = '\x1b';

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Control 4; 1 means none.
int modifier_code(const pemu_ui::Modifiers& modifiers) {
    return 1 + (modifiers.shift ? 1 : 0) + (modifiers.alt ? 2 : 0) + (modifiers.control ? 4 : 0);
}

// A key whose sequence ends in a letter: ESC [ X or ESC O X without modifiers, ESC [ 1 ; m X
// with them.
std::string letter_key(char final_byte, bool ss3, int modifiers) {
    std::string out{kEsc, ss3 && modifiers <= 1 ? 'O' : '['};
    if (modifiers > 1) {
        out.append("1;").append(std::to_string(modifiers));
    }
    out.push_back(final_byte);
    return out;
}

// A key whose sequence is ESC [ n ~, or ESC [ n ; m ~ with modifiers. Built by appending: GCC 12
// at -O3 warns falsely about adding a literal to a temporary string.
std::string tilde_key(int number, int modifiers) {
    std::string out{kEsc, '['};
    out.append(std::to_string(number));
    if (modifiers > 1) {
        out.push_back(';');
        out.append(std::to_string(modifiers));
    }
    out.push_back('~');
    return out;
}

// The sequence of a cursor, editing or function key; empty for other keys.
std::string special_key_bytes(NamedKey key, int modifiers, bool application_cursor) {
    switch (key) {
    case NamedKey::ArrowUp:
        return letter_key('A', application_cursor, modifiers);
    case NamedKey::ArrowDown:
        return letter_key('B', application_cursor, modifiers);
    case NamedKey::ArrowRight:
        return letter_key('C', application_cursor, modifiers);
    case NamedKey::ArrowLeft:
        return letter_key('D', application_cursor, modifiers);
    case NamedKey::Home:
        return letter_key('H', application_cursor, modifiers);
    case NamedKey::End:
        return letter_key('F', application_cursor, modifiers);
    case NamedKey::Insert:
        return tilde_key(2, modifiers);
    case NamedKey::Delete:
        return tilde_key(3, modifiers);
    case NamedKey::PageUp:
        return tilde_key(5, modifiers);
    case NamedKey::PageDown:
        return tilde_key(6, modifiers);
    case NamedKey::F1:
        return letter_key('P', true, modifiers);
    case NamedKey::F2:
        return letter_key('Q', true, modifiers);
    case NamedKey::F3:
        return letter_key('R', true, modifiers);
    case NamedKey::F4:
        return letter_key('S', true, modifiers);
    case NamedKey::F5:
        return tilde_key(15, modifiers);
    case NamedKey::F6:
        return tilde_key(17, modifiers);
    case NamedKey::F7:
        return tilde_key(18, modifiers);
    case NamedKey::F8:
        return tilde_key(19, modifiers);
    case NamedKey::F9:
        return tilde_key(20, modifiers);
    case NamedKey::F10:
        return tilde_key(21, modifiers);
    case NamedKey::F11:
        return tilde_key(23, modifiers);
    case NamedKey::F12:
        return tilde_key(24, modifiers);
    default:
        return {};
    }
}

// The bytes of the named keys that send one control character; nothing for other keys.
std::string_view simple_key_bytes(NamedKey key, const pemu_ui::Modifiers& modifiers) {
    switch (key) {
    case NamedKey::Enter:
        return "\r";
    case NamedKey::Tab:
        return modifiers.shift ? "\x1b[Z" : "\t";
    case NamedKey::Space:
        return modifiers.control ? std::string_view("\0", 1) : " ";
    case NamedKey::Backspace:
        return modifiers.control ? "\x08" : "\x7f";
    case NamedKey::Escape:
        return "\x1b";
    default:
        return {};
    }
}

// The keypad in application mode, by physical key; empty for other keys.
std::string_view keypad_bytes(std::string_view code) {
    constexpr std::string_view kPrefix = "Numpad";
    if (code.substr(0, kPrefix.size()) != kPrefix) {
        return {};
    }
    const std::string_view rest = code.substr(kPrefix.size());
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') {
        static constexpr std::string_view kDigits[] = {"\x1bOp", "\x1bOq", "\x1bOr", "\x1bOs", "\x1bOt",
                                                       "\x1bOu", "\x1bOv", "\x1bOw", "\x1bOx", "\x1bOy"};
        return kDigits[rest[0] - '0'];
    }
    struct Named {
        std::string_view name;
        std::string_view bytes;
    };
    static constexpr Named kKeys[] = {{"Enter", "\x1bOM"},    {"Multiply", "\x1bOj"}, {"Add", "\x1bOk"},
                                      {"Subtract", "\x1bOm"}, {"Decimal", "\x1bOn"},  {"Divide", "\x1bOo"}};
    for (const Named& key : kKeys) {
        if (key.name == rest) {
            return key.bytes;
        }
    }
    return {};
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
        // A letter or one of @ [ \ ] ^ _ is one byte in UTF-8, so the first byte decides.
        const char first = character.front();
        if (first >= 'a' && first <= 'z') {
            return std::string(1, static_cast<char>(first - 'a' + 1));
        }
        if (first >= '@' && first <= '_') {
            return std::string(1, static_cast<char>(first - '@'));
        }
    }
    std::string text = event_text(event);
    return text.empty() ? character : text;
}

// Alt sends ESC before the key's own bytes, unless the layout composed a different character
// with it (AltGr reported as Alt): then the composed text goes as it is.
bool alt_prefixes(const KeyEvent& event) {
    if (!event.modifiers.alt) {
        return false;
    }
    if (event.key.kind != LogicalKey::Kind::Character || event.modifiers.control) {
        return true;
    }
    const std::string text = event_text(event);
    return text.empty() || text == event.key.character;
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

std::string encode_terminal_key(const KeyEvent& event, const KeyModes& modes) {
    if (event.state != pemu_ui::KeyState::Pressed) {
        return {};
    }
    if (modes.application_keypad) {
        const std::string_view keypad = keypad_bytes(event.code);
        if (!keypad.empty()) {
            return std::string(keypad);
        }
    }
    std::string bytes;
    switch (event.key.kind) {
    case LogicalKey::Kind::Named: {
        std::string special =
            special_key_bytes(event.key.named, modifier_code(event.modifiers), modes.application_cursor);
        if (!special.empty()) {
            return special; // Alt is in the modifier parameter
        }
        const std::string_view simple = simple_key_bytes(event.key.named, event.modifiers);
        bytes = simple.empty() ? event_text(event) : std::string(simple);
        break;
    }
    case LogicalKey::Kind::Character:
        bytes = encode_character_key(event);
        break;
    case LogicalKey::Kind::Dead:
    case LogicalKey::Kind::Unidentified:
        return event_text(event);
    }
    if (alt_prefixes(event) && !bytes.empty()) {
        bytes.insert(bytes.begin(), kEsc);
    }
    return bytes;
}

std::string encode_terminal_key(const KeyEvent& event) {
    return encode_terminal_key(event, KeyModes{});
}

} // namespace remote::vt
