#pragma once

// Translation of SDL2 input into the toolkit's events, with complete key tables.

#include <optional>
#include <string_view>
#include <vector>

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>

#include "platform/ui/Event.h"

namespace pemu_ui::sdl {

/// The W3C UI Events code value of a physical key ("KeyA", "Digit1", "ArrowUp", "Numpad5"),
/// or "Unidentified".
std::string_view code_for_scancode(SDL_Scancode scancode);

/// The logical key for an SDL keycode under the given modifier state (SDL's KMOD_* bits).
/// Letters follow Shift and Caps Lock; keypad keys follow Num Lock.
LogicalKey logical_key_for(SDL_Keycode keycode, std::uint16_t sdl_modifiers);

Modifiers modifiers_for(std::uint16_t sdl_modifiers);

/// Turns SDL events into toolkit events. SDL reports the text a key press produces as a separate
/// text event right after the key event; the translator holds each key press until the next
/// event so that the text is merged into the press that produced it. Call `flush` after the last
/// event of a batch. UI thread only.
class EventTranslator {
public:
    /// Asks SDL for whole input-method compositions (SDL_TEXTEDITING_EXT) rather than ones cut
    /// at its 32-byte event buffer; SDL reads the hint each time it reports a composition.
    EventTranslator();
    /// Appends the toolkit events for `event` to `out`. Takes the text of an SDL_TEXTEDITING_EXT
    /// event and frees it with SDL_free, as SDL asks of whoever reads the event.
    void translate(const SDL_Event& event, std::vector<Event>& out);
    /// Delivers a key press still waiting for its text.
    void flush(std::vector<Event>& out);

private:
    void translate_key(const SDL_KeyboardEvent& key, std::vector<Event>& out);
    void translate_text(const SDL_TextInputEvent& text, std::vector<Event>& out);
    static void translate_editing(std::string_view raw, Sint32 start, std::vector<Event>& out);
    /// SDL reports pointer positions in window points, which are already the toolkit's logical
    /// pixels on every display scale: the pixel density only matters for painting.
    [[nodiscard]] static Point logical(int x, int y) { return Point{static_cast<double>(x), static_cast<double>(y)}; }

    std::optional<KeyEvent> m_pending_press;
    Point m_pointer;
};

} // namespace pemu_ui::sdl
