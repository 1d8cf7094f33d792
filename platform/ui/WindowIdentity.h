#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ui/Descriptor.h"

struct SDL_Window;

namespace pemu_ui {

/// Names the application to the window system before the video subsystem starts, so that the
/// desktop matches the window to the application's menu entry: SDL reads the X11 window class and
/// the Wayland app id from these variables when it opens a window. A value the user set already
/// is kept. Call on the UI thread before any other thread exists.
void announce_app_id(std::string_view app_id);

/// The application's icon as drawn by the descriptor, `side` pixels square, in RGBA8 with straight
/// alpha; empty when the descriptor draws none or the side is out of range.
std::vector<std::uint8_t> render_app_icon(const AppDescriptor& descriptor, int side);

/// Gives the window the descriptor's icon; a window without one keeps the system's default.
void set_window_icon(SDL_Window* window, const AppDescriptor& descriptor);

} // namespace pemu_ui
