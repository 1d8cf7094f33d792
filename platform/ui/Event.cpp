/*
 * Turns key events into text the toolkit shows or matches: named keys map to their W3C names
 * through a table, and shortcut_letter picks the lower-case letter a Ctrl-style shortcut names.
 */
#include "platform/ui/Event.h"

namespace pemu_ui {

std::string_view named_key_text(NamedKey key) {
    static constexpr std::string_view kNames[] = {
        "Enter", "Tab", "Space", "Backspace", "Delete", "Escape", "Insert",
        "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown",
        "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
        "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
        "Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock", "ScrollLock",
        "PrintScreen", "Pause", "ContextMenu", "Clear", "Help", "Select", "Execute", "Undo", "Redo", "Cut", "Copy",
        "Paste", "Find", "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute", "MediaPlayPause", "MediaStop",
        "MediaTrackNext", "MediaTrackPrevious", "BrowserBack", "BrowserForward", "BrowserRefresh", "BrowserStop",
        "BrowserSearch", "BrowserHome", "BrowserFavorites", "LaunchMail", "LaunchApplication1", "LaunchApplication2",
        "Power", "Sleep", "Eject", "BrightnessUp", "BrightnessDown",
    };
    // The table must list every NamedKey in declaration order, because the enum value is used
    // directly as the index; an enumerator added without its name fails this check at compile
    // time.
    static_assert(std::size(kNames) == static_cast<std::size_t>(NamedKey::BrightnessDown) + 1);
    return kNames[static_cast<std::size_t>(key)];
}

char shortcut_letter(const KeyEvent& key) {
    // A one-byte character decides on its own: 'C' or 'c' gives 'c', while '1' or '-' gives '\0'
    // without looking at the physical key.
    if (key.key.kind == LogicalKey::Kind::Character && key.key.character.size() == 1) {
        const char c = key.key.character[0];
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : (c >= 'a' && c <= 'z' ? c : '\0');
    }
    // "KeyA" … "KeyZ": the physical key, named by its place on a US keyboard.
    const bool non_ascii = key.key.kind == LogicalKey::Kind::Character && !key.key.character.empty();
    // Only a multi-byte character reaches this fallback: Cyrillic 'с' on the key coded "KeyC"
    // yields 'c'. Named, dead and unidentified keys give '\0'.
    const bool letter_key =
        key.code.size() == 4 && key.code.substr(0, 3) == "Key" && key.code[3] >= 'A' && key.code[3] <= 'Z';
    if (non_ascii && letter_key) {
        return static_cast<char>(key.code[3] - 'A' + 'a');
    }
    return '\0';
}

} // namespace pemu_ui
