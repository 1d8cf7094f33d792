#pragma once

// What the device host tests read from and do to an X display directly: paint the root window
// one colour, read the pointer and the pressed keys and buttons.

#include <cstdint>
#include <string>
#include <vector>

namespace device_host_test {

/// Sets the root window's background to `rgb` (0xRRGGBB) and clears it, so the whole screen
/// shows it; false when the display cannot be opened.
bool fill_root(const std::string& display, std::uint32_t rgb);

struct PointerState {
    int x = -1;
    int y = -1;
    unsigned buttons_mask = 0; ///< Button1Mask etc.
};
PointerState read_pointer(const std::string& display);

/// Whether the key that `keysym` is on is held down now.
bool key_is_down(const std::string& display, unsigned long keysym);

/// Whether a mapped override-redirect window named `name` is a child of the root window.
bool override_redirect_window_shown(const std::string& display, const std::string& name);

/// Covers the top left `width` × `height` of the root window with pixels from `seed`, so every
/// call changes the whole area; false when the display cannot be opened.
bool paint_noise(const std::string& display, int width, int height, std::uint32_t seed);

/// The key codes held down now, as the X server reports them.
std::vector<unsigned> keys_down(const std::string& display);

} // namespace device_host_test
