#pragma once

#include <cstdint>
#include <optional>

namespace remote::host {

/// The X keysym for a Linux KEY_* code that peers send: letters, digits, Escape, Backspace, Tab,
/// Enter, the Ctrl, Shift and Alt keys, Space and the arrows. Nothing for every other code.
[[nodiscard]] std::optional<unsigned long> keysym_for_linux_key(std::uint32_t code);

/// The X pointer button (1 left, 2 middle, 3 right) for a Linux BTN_* code; nothing otherwise.
[[nodiscard]] std::optional<unsigned> x_button_for_linux_button(std::uint32_t code);

} // namespace remote::host
