/*
 * WindowInput tells SDL about input only when something changed since the last call. note_event
 * passes each event to the PointerCapture and turns any change it reports into SDL_CaptureMouse.
 * apply compares the TextInput focus-change counter, the cursor shape and the caret rectangle with
 * the values it last applied, and calls SDL only for those that differ. System cursors are created
 * on first use, one slot per shape, and freed by the array's deleter.
 */
#include "platform/ui/SdlWindowInput.h"

#include <cmath>
#include <utility>

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_keyboard.h>

#include "platform/ui/TextInput.h"

namespace pemu_ui::sdl {

namespace {

// Hidden also maps to the arrow, but apply never asks for a cursor when the shape is Hidden; it
// turns the pointer off instead.
SDL_SystemCursor system_cursor(CursorShape shape) {
    switch (shape) {
    case CursorShape::IBeam: return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorShape::Hand: return SDL_SYSTEM_CURSOR_HAND;
    case CursorShape::Arrow:
    case CursorShape::Hidden: break;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

/// Window points, which SDL takes for the candidate window, equal the toolkit's logical pixels.
SDL_Rect window_rect(const Rect& r) {
    // Flooring the top-left and ceiling the bottom-right covers every pixel the caret touches: x0
    // 2.4 and x1 3.1 give x 2 and width 2. The floor of 1 keeps a zero-width caret a real area.
    const auto x = static_cast<int>(std::floor(r.x0));
    const auto y = static_cast<int>(std::floor(r.y0));
    return SDL_Rect{x, y, std::max(1, static_cast<int>(std::ceil(r.x1)) - x),
                    std::max(1, static_cast<int>(std::ceil(r.y1)) - y)};
}

// Restarting only while text input is active: starting it when it is off would switch text input
// on.
void reset_sdl_input_method() {
    if (SDL_IsTextInputActive() == SDL_TRUE) {
        SDL_StopTextInput();
        SDL_StartTextInput();
    }
}

} // namespace

// The counter starts at its current value, so the first apply resets nothing unless focus moved
// after construction.
WindowInput::WindowInput(std::function<void()> reset_input_method)
    : m_reset_input_method(reset_input_method ? std::move(reset_input_method) : reset_sdl_input_method),
      m_focus_changes(TextInput::focus_changes()) {}

void WindowInput::note_event(const Event& event) {
    // note yields a value only when the capture state changes; true starts capture, false ends it.
    if (const auto change = m_capture.note(event)) {
        SDL_CaptureMouse(*change ? SDL_TRUE : SDL_FALSE);
    }
}

SDL_Cursor* WindowInput::cursor_for(CursorShape shape) {
    auto& slot = m_cursors[static_cast<std::size_t>(shape)];
    if (!slot) {
        slot.reset(SDL_CreateSystemCursor(system_cursor(shape)));
    }
    return slot.get();
}

void WindowInput::apply(const Widget& widget) {
    // Any focus change between calls, however many, gives one reset.
    if (const std::uint64_t changes = TextInput::focus_changes(); changes != m_focus_changes) {
        m_focus_changes = changes;
        m_reset_input_method();
    }
    const CursorShape shape = widget.cursor_shape();
    if (shape != m_shape) {
        m_shape = shape;
        const bool hidden = shape == CursorShape::Hidden;
        // The shape is recorded even when hidden, so a later visible shape shows the pointer again
        // and sets its cursor.
        SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
        if (SDL_Cursor* cursor = hidden ? nullptr : cursor_for(shape)) {
            SDL_SetCursor(cursor);
        }
    }
    const std::optional<Rect> caret = widget.text_input_rect();
    // When the caret goes away, only the remembered value is cleared; SDL keeps the last rectangle
    // it was given.
    if (caret != m_text_rect) {
        m_text_rect = caret;
        if (caret) {
            const SDL_Rect rect = window_rect(*caret);
            SDL_SetTextInputRect(&rect);
        }
    }
}

} // namespace pemu_ui::sdl
