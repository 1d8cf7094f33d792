#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/SessionController.h"
#include "app/WindowState.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Event.h"
#include "vt/MouseEncoding.h"

namespace remote::app {

/// Input for the SSH terminal on the Session page: keys (the terminal's own chords, then the
/// bytes typed keys send), pointer reports to a program that asked for the pointer, selecting
/// text, copy and paste, and moving through the scrollback. Shift on the pointer overrides the
/// program's reports, so the user can always select. The shell forwards events here first and
/// handles whatever is not taken. State it shares with the painting (selection, scroll, where
/// the terminal was painted) lives in `WindowState`. UI thread only.
class TerminalInput {
  public:
    /// Terminal lines one wheel notch scrolls.
    static constexpr double kWheelLines = 3;
    /// The most wheel reports one wheel event sends; a flung wheel does not flood the program.
    static constexpr int kMaxWheelReports = 10;

    TerminalInput(WindowState& state, SessionController& controller)
        : m_state(state), m_controller(controller) {}

    /// A connected SSH terminal is shown and no text field or dialog holds the keyboard.
    [[nodiscard]] bool has_keyboard() const;

    /// The terminal's own chords, before the window's bindings: Ctrl+= / Ctrl+- / Ctrl+0 font
    /// size, Shift+PgUp / Shift+PgDn scrollback, Ctrl+Shift+C copy, Ctrl+Shift+V paste. True
    /// when taken.
    bool chord(const pemu_ui::KeyEvent& key, pemu_ui::Clipboard& clipboard);
    /// Sends a key press the window did not bind to the program, as xterm encodes it. True
    /// when an SSH terminal has the keyboard and the key is a press (a refused send is dropped).
    bool send_key(const pemu_ui::KeyEvent& key);

    /// A press or release: reported to the program, or a selection started and finished (which
    /// offers the text as the primary selection), or the middle button's paste of the primary
    /// selection. Presses count only inside the painted terminal; the release of a press taken
    /// here is taken wherever it happens. True when taken.
    bool button(const pemu_ui::PointerButtonEvent& event, pemu_ui::Clipboard& clipboard);
    /// Extends a selection being dragged (scrolling when the pointer is above or below the
    /// terminal), or reports motion to a program that asked for it. True when taken.
    bool moved(const pemu_ui::PointerMoved& event);
    /// Reports the wheel to a program that asked for the pointer, otherwise scrolls the
    /// scrollback. True when an SSH terminal has the keyboard.
    bool wheel(const pemu_ui::WheelEvent& event);

    /// Where the last paint put the terminal, or none when it painted no terminal (which drops
    /// the selection and any drag: the session ended or another is shown).
    void painted(std::optional<pemu_ui::Rect> area);
    /// After output or a resize: drops the selection when its text changed.
    void follow_output();
    /// Moves the view `lines` up into the scrollback (negative: down), kept between the screen
    /// and the oldest line; true when an SSH terminal is shown.
    bool scroll(std::ptrdiff_t lines);

    /// Pastes `text` into the program (see `vt::paste_bytes`), in pieces of the session's
    /// largest send; a piece the session refuses ends the paste early, and a bracketed paste
    /// is still closed when it can be. True when anything was sent.
    bool paste(std::string_view text);
    /// Puts the selected text on the clipboard; false when nothing is selected.
    bool copy(pemu_ui::Clipboard& clipboard) const;

  private:
    struct Hit {
        /// The view row, not pulled into the screen: negative above it, rows() and more below.
        std::int64_t row = 0;
        std::uint32_t cell = 0;
        bool right_half = false;
        bool inside = false;
    };
    [[nodiscard]] ssh::SshSession* shown_session() const;
    [[nodiscard]] std::optional<Hit> hit(pemu_ui::Point position) const;
    [[nodiscard]] vt::SelectionHit selection_hit(const vt::Terminal& terminal, const Hit& at) const;
    /// The program asked for the pointer and `modifiers` do not override it.
    [[nodiscard]] bool reporting(const pemu_ui::Modifiers& modifiers) const;
    bool report(vt::MouseAction action, vt::MouseButton button, const Hit& at,
                const pemu_ui::Modifiers& modifiers);
    bool report_wheel(const pemu_ui::WheelEvent& event, const Hit& at);
    void extend_selection(pemu_ui::Point position, bool scroll_at_edges);
    void mark_if(bool changed) { m_state.dirty = m_state.dirty || changed; }

    WindowState& m_state;
    SessionController& m_controller;
    /// Buttons whose press was reported and whose release must be (1 left, 2 middle, 4 right,
    /// 8 back, 16 forward).
    std::uint8_t m_reported_buttons = 0;
    /// The primary button is down on a selection being dragged.
    bool m_selecting = false;
    pemu_ui::Point m_pointer;
    /// The cell of the last motion report, so that only moves to another cell are reported.
    std::optional<std::pair<std::int64_t, std::uint32_t>> m_motion_cell;
    /// Wheel travel in pixels not yet sent as a whole report.
    double m_wheel_x = 0;
    double m_wheel_y = 0;
};

} // namespace remote::app
