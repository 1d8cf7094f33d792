#pragma once

#include <cstdint>
#include <optional>

#include "platform/ui/Event.h"

namespace pemu_ui {

/// Decides when the window holds the pointer: from the first button pressed until the last one
/// is released, so that a widget dragging a selection or a scrollbar keeps receiving moves and
/// the release even when the pointer leaves the window. The loop applies the answers
/// (SDL_CaptureMouse); the logic lives here so it can be tested without a display. UI thread
/// only.
class PointerCapture {
public:
    /// Notes a toolkit event; answers the new capture state when it changed.
    std::optional<bool> note(const Event& event);
    [[nodiscard]] bool captured() const { return m_held != 0; }

private:
    std::optional<bool> changed_from(bool was);

    /// One bit per window-system button number 1..32; higher numbers do not capture.
    std::uint32_t m_held = 0;
};

} // namespace pemu_ui
