#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <SDL2/SDL_mouse.h>

#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/PointerCapture.h"
#include "platform/ui/Widget.h"

namespace pemu_ui::sdl {

/// What the window system must be told about input on the widget's behalf: pointer capture
/// while a button is held, the pointer shape the widget asks for, and where the caret is so
/// the input method can place its candidate window. Applies only changes. Needs SDL's video
/// subsystem; UI thread only.
class WindowInput {
public:
    /// `reset_input_method` drops the platform input method's composition; by default SDL's
    /// text input is stopped and started again, which resets it on every backend.
    explicit WindowInput(std::function<void()> reset_input_method = {});

    /// Notes an event before the widget sees it (captures on the first press, releases on the
    /// last release or when the window loses focus).
    void note_event(const Event& event);
    /// Applies the widget's current pointer shape and text-input caret, and resets the input
    /// method when keyboard focus moved between text inputs since the last call, so what was
    /// being composed in one field never lands in the next.
    void apply(const Widget& widget);

private:
    struct CursorDeleter {
        void operator()(SDL_Cursor* cursor) const noexcept { SDL_FreeCursor(cursor); }
    };
    SDL_Cursor* cursor_for(CursorShape shape);

    PointerCapture m_capture;
    std::array<std::unique_ptr<SDL_Cursor, CursorDeleter>, 3> m_cursors;
    std::optional<CursorShape> m_shape;
    std::optional<Rect> m_text_rect;
    std::function<void()> m_reset_input_method;
    std::uint64_t m_focus_changes;
};

} // namespace pemu_ui::sdl
