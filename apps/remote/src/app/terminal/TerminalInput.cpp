/*
 * Turns window key, pointer and wheel events into bytes for the program in the SSH session, or
 * into changes of the view state shared with painting: font size, scroll offset, selection and
 * dirty flag. Each entry point first checks that an SSH session holds the controller's slot, then
 * either encodes and sends through `SshSession::send`, or edits `WindowState` and raises `dirty`
 * through `mark_if`. Pointer handling keeps three pieces of state: reported presses that still owe
 * a release, an active drag, and the last motion cell. `painted(nullopt)` clears all three. `hit`
 * needs the area that `painted` stored.
 */
#include "app/terminal/TerminalInput.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/pages/TerminalView.h"
#include "app/shell/KeyBindings.h"
#include "support/Utf8.h"
#include "vt/KeyEncoding.h"
#include "vt/Paste.h"

namespace remote::app {

namespace {

// One bit per button in `m_reported_buttons`, so that a release is reported only for a press that
// was.
constexpr std::uint8_t kLeftBit = 1;
constexpr std::uint8_t kMiddleBit = 2;
constexpr std::uint8_t kRightBit = 4;
constexpr std::uint8_t kBackBit = 8;
constexpr std::uint8_t kForwardBit = 16;
/// SDL's numbers for the side buttons, as `PointerButtonEvent::raw_button` carries them.
constexpr std::uint8_t kRawBack = 4;
constexpr std::uint8_t kRawForward = 5;

// Only the side buttons are taken from the raw number. Any other unnamed button gives nullopt, so
// `button()` neither reports nor tracks it.
std::optional<vt::MouseButton> report_button(const pemu_ui::PointerButtonEvent& event) {
    switch (event.button) {
    case pemu_ui::PointerButton::Primary:
        return vt::MouseButton::Left;
    case pemu_ui::PointerButton::Middle:
        return vt::MouseButton::Middle;
    case pemu_ui::PointerButton::Secondary:
        return vt::MouseButton::Right;
    case pemu_ui::PointerButton::Other:
        break;
    }
    if (event.raw_button == kRawBack) {
        return vt::MouseButton::Back;
    }
    if (event.raw_button == kRawForward) {
        return vt::MouseButton::Forward;
    }
    return std::nullopt;
}

// Buttons without a bit, such as the wheel or None, give 0, which `button()` treats as nothing to
// release.
std::uint8_t bit_of(vt::MouseButton button) {
    switch (button) {
    case vt::MouseButton::Left:
        return kLeftBit;
    case vt::MouseButton::Middle:
        return kMiddleBit;
    case vt::MouseButton::Right:
        return kRightBit;
    case vt::MouseButton::Back:
        return kBackBit;
    case vt::MouseButton::Forward:
        return kForwardBit;
    default:
        return 0;
    }
}

/// The button a motion report names: the lowest held, or none.
vt::MouseButton held_button(std::uint8_t bits) {
    // The back and forward bits are not looked at, so motion while holding only those names None.
    if ((bits & kLeftBit) != 0) {
        return vt::MouseButton::Left;
    }
    if ((bits & kMiddleBit) != 0) {
        return vt::MouseButton::Middle;
    }
    if ((bits & kRightBit) != 0) {
        return vt::MouseButton::Right;
    }
    return vt::MouseButton::None;
}

vt::SelectionUnit unit_for_clicks(std::uint8_t clicks) {
    // A fourth click starts over with cells, as a fifth takes words again.
    switch ((std::max<std::uint8_t>(clicks, 1) - 1) % 3) {
    case 1:
        return vt::SelectionUnit::Word;
    case 2:
        return vt::SelectionUnit::Line;
    default:
        return vt::SelectionUnit::Cell;
    }
}

/// Whole wheel steps in `delta`: lines are rounded (a fractional notch still moves one),
/// pixels gather in `pending` until they make a line of `line_pixels`.
int wheel_steps(pemu_ui::WheelEvent::Unit unit, double delta, double& pending, double line_pixels) {
    int steps = 0;
    if (unit == pemu_ui::WheelEvent::Unit::Line) {
        steps = static_cast<int>(std::lround(delta));
        if (steps == 0 && delta != 0) {
            steps = delta > 0 ? 1 : -1;
        }
    } else {
        // Example with a 16-pixel line: pending 0 plus 40 gives 2 steps and keeps 8; a further 10
        // makes 18, giving 1 step and keeping 2. Negative travel truncates toward zero, so -20
        // gives -1 and keeps -4.
        pending += delta;
        steps = static_cast<int>(pending / line_pixels);
        pending -= steps * line_pixels;
    }
    // The remainder was taken before clamping, so steps cut off by the clamp are dropped, not
    // carried into the next event.
    return std::clamp(steps, -TerminalInput::kMaxWheelReports, TerminalInput::kMaxWheelReports);
}

} // namespace

// Unlike `has_keyboard`, this ignores focused fields and the connection, so a closed session still
// on screen can be selected from. A painted area is required because `hit` measures against it.
ssh::SshSession* TerminalInput::shown_session() const {
    if (!m_state.on_page(ViewMode::Page::Session) || m_controller.pending_confirmation() ||
        !m_state.terminal_area) {
        return nullptr;
    }
    return std::get_if<ssh::SshSession>(&m_controller.slot());
}

bool TerminalInput::has_keyboard() const {
    return m_state.on_page(ViewMode::Page::Session) && !m_state.focused_field &&
           !m_controller.pending_confirmation() &&
           std::holds_alternative<ssh::SshSession>(m_controller.slot()) && m_controller.ssh_connected();
}

// ---- Keys -----------------------------------------------------------------------------------

bool TerminalInput::chord(const pemu_ui::KeyEvent& key, pemu_ui::Clipboard& clipboard) {
    if (!has_keyboard()) {
        return false;
    }
    // A font chord is taken even when the size does not change, so it never reaches the program.
    // The dirty flag is raised only on a real change.
    if (const auto font = terminal_font_after(key, m_state.terminal_font_size)) {
        // The grid follows at the next frame or poll.
        mark_if(*font != m_state.terminal_font_size);
        m_state.terminal_font_size = *font;
        return true;
    }
    if (key.state != pemu_ui::KeyState::Pressed) {
        return false;
    }
    const auto& m = key.modifiers;
    if (m.shift && !m.control && !m.alt && !m.super &&
        (key.key.is(pemu_ui::NamedKey::PageUp) || key.key.is(pemu_ui::NamedKey::PageDown))) {
        // `has_keyboard` has proved the slot holds an SSH session, so this `get` cannot throw.
        const auto& terminal = std::get<ssh::SshSession>(m_controller.slot()).terminal();
        // One line of overlap stays visible: 24 rows move 23 lines. With 0 or 1 rows the max still
        // moves one line.
        const auto page = static_cast<std::ptrdiff_t>(std::max<std::uint16_t>(terminal.rows(), 2) - 1);
        return scroll(key.key.is(pemu_ui::NamedKey::PageUp) ? page : -page);
    }
    if (m.control && m.shift && !m.alt && !m.super) {
        // Plain Ctrl+C and Ctrl+V belong to the program; with Shift they are the window's, and
        // never reach the program even when there is nothing to copy.
        switch (pemu_ui::shortcut_letter(key)) {
        case 'c':
            (void)copy(clipboard);
            return true;
        case 'v':
            (void)paste(clipboard.text());
            return true;
        default:
            break;
        }
    }
    return false;
}

bool TerminalInput::send_key(const pemu_ui::KeyEvent& key) {
    auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot());
    // The `get_if` comes first so that `send` below has its session.
    if (ssh == nullptr || key.state != pemu_ui::KeyState::Pressed || !has_keyboard()) {
        return false;
    }
    const auto& modes = ssh->terminal().modes();
    const std::string bytes =
        vt::encode_terminal_key(key, vt::KeyModes{.application_cursor = modes.application_cursor,
                                                  .application_keypad = modes.application_keypad});
    if (!bytes.empty()) {
        mark_if(m_state.terminal_scroll != 0);
        m_state.terminal_scroll = 0; // typing shows the screen again
        // A refused key (busy or closed) is dropped silently; nothing is echoed locally.
        (void)ssh->send(bytes);
    }
    // True even when the key encodes to nothing, so an unencodable press is still swallowed rather
    // than handed to the window.
    return true;
}

// ---- Clipboard ------------------------------------------------------------------------------

bool TerminalInput::copy(pemu_ui::Clipboard& clipboard) const {
    const auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot());
    if (ssh == nullptr) {
        return false;
    }
    const std::string text = m_state.terminal_selection.text(ssh->terminal());
    if (text.empty()) {
        return false;
    }
    clipboard.set_text(text);
    return true;
}

bool TerminalInput::paste(std::string_view text) {
    auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot());
    // Only a connection is needed, not the keyboard, so a middle click can paste while a text
    // field has focus.
    if (ssh == nullptr || !m_controller.ssh_connected()) {
        return false;
    }
    const bool bracketed = ssh->terminal().modes().bracketed_paste;
    const std::string bytes = vt::paste_bytes(text, bracketed);
    if (bytes.empty()) {
        return false;
    }
    mark_if(m_state.terminal_scroll != 0);
    m_state.terminal_scroll = 0;
    // The bytes go out in pieces of at most `kMaxInputBytes`.
    const std::string_view all(bytes);
    std::size_t sent = 0;
    while (sent < all.size()) {
        const std::string_view rest = all.substr(sent);
        std::size_t take = rest.size();
        if (take > ssh::SshSession::kMaxInputBytes) {
            // Each cut is moved back to a UTF-8 boundary, so no character is split across two
            // sends.
            take = support::floor_utf8_boundary(rest, ssh::SshSession::kMaxInputBytes);
        }
        if (!ssh->send(rest.substr(0, take))) {
            // The program must not be left inside a paste that never ends.
            if (bracketed && sent > 0) {
                (void)ssh->send(vt::kPasteEnd);
            }
            return sent > 0;
        }
        sent += take;
    }
    return true;
}

// ---- Pointer --------------------------------------------------------------------------------

std::optional<TerminalInput::Hit> TerminalInput::hit(pemu_ui::Point position) const {
    const auto* ssh = shown_session();
    if (ssh == nullptr) {
        return std::nullopt;
    }
    const auto& area = *m_state.terminal_area;
    const TerminalMetrics metrics{.font_size = m_state.terminal_font_size};
    const auto& terminal = ssh->terminal();
    // Pixel offsets from the area origin, past the inset, divided by the cell size. With 8-pixel
    // cells, an offset of 20 gives x = 2.5.
    const double x = (position.x - area.x0 - kTerminalInset) / metrics.cell_width();
    const double y = (position.y - area.y0 - kTerminalInset) / metrics.cell_height();
    Hit out;
    out.inside = area.contains(position);
    // Column 2 in that example, with `right_half` true. Positions left of the grid clamp to column
    // 0 with `right_half` false.
    const double column = std::clamp(std::floor(x), 0.0, static_cast<double>(terminal.cols() - 1));
    out.cell = static_cast<std::uint32_t>(column);
    // Anything past the last column counts as its right half, so a drag beyond the end takes the
    // whole last cell.
    out.right_half = x >= terminal.cols() || (x >= 0 && x - column >= 0.5);
    // Bounded far beyond any screen so that the sum below never overflows.
    constexpr double kRowLimit = 1 << 20;
    // Unlike the column, the row stays outside the screen, so that callers can tell a drag above
    // or below it.
    out.row = static_cast<std::int64_t>(std::clamp(std::floor(y), -kRowLimit, kRowLimit));
    return out;
}

vt::SelectionHit TerminalInput::selection_hit(const vt::Terminal& terminal, const Hit& at) const {
    // The stored scroll is capped by the current scrollback size, in case the scrollback has
    // shrunk since it was set.
    const std::int64_t row = std::clamp<std::int64_t>(at.row, 0, terminal.rows() - 1);
    const std::size_t scroll = std::min(m_state.terminal_scroll, terminal.scrollback_size());
    // Above the first row the drag takes the row's start, below the last its end.
    const bool before_all = at.row < 0;
    const bool after_all = at.row >= terminal.rows();
    return vt::SelectionHit{static_cast<std::int64_t>(terminal.screen_top_line()) -
                                static_cast<std::int64_t>(scroll) + row,
                            before_all ? 0u : (after_all ? terminal.cols() - 1u : at.cell),
                            after_all || (!before_all && at.right_half)};
}

bool TerminalInput::reporting(const pemu_ui::Modifiers& modifiers) const {
    const auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot());
    // Holding Shift makes this false, so the pointer selects instead of being reported.
    return ssh != nullptr && !modifiers.shift && m_controller.ssh_connected() &&
           ssh->terminal().modes().mouse != vt::MouseTracking::None;
}

bool TerminalInput::report(vt::MouseAction action, vt::MouseButton button, const Hit& at,
                           const pemu_ui::Modifiers& modifiers) {
    auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot());
    if (ssh == nullptr) {
        return false;
    }
    const auto& terminal = ssh->terminal();
    const vt::MouseEvent event{
        action,
        button,
        at.cell,
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(at.row, 0, terminal.rows() - 1)),
        modifiers.shift,
        modifiers.alt,
        modifiers.control};
    const std::string bytes = vt::encode_mouse(vt::MouseProtocol::of(terminal.modes()), event);
    if (bytes.empty()) {
        return false;
    }
    // A report the full queue refuses is dropped; the next one carries the pointer again.
    (void)ssh->send(bytes);
    return true;
}

bool TerminalInput::button(const pemu_ui::PointerButtonEvent& event, pemu_ui::Clipboard& clipboard) {
    const auto at = hit(event.position);
    if (!at) {
        return false;
    }
    // Kept so that a wheel scroll during a drag can re-extend the selection at the pointer.
    m_pointer = event.position;
    auto& ssh = std::get<ssh::SshSession>(m_controller.slot());
    const auto button = report_button(event);
    const std::uint8_t bit = button ? bit_of(*button) : 0;
    if (event.state == pemu_ui::ButtonState::Released) {
        // A reported press gets its release reported wherever the pointer is, and before the
        // selection check, so the program never sees a button stuck down.
        if (bit != 0 && (m_reported_buttons & bit) != 0) {
            m_reported_buttons = static_cast<std::uint8_t>(m_reported_buttons & ~bit);
            (void)report(vt::MouseAction::Release, *button, *at, event.modifiers);
            return true;
        }
        if (event.button == pemu_ui::PointerButton::Primary && m_selecting) {
            m_selecting = false;
            extend_selection(event.position, false);
            // Selecting offers the text to other programs' middle click, as X terminals do.
            const std::string text = m_state.terminal_selection.text(ssh.terminal());
            if (!text.empty()) {
                clipboard.set_primary_text(text);
            }
            return true;
        }
        // Any other release is taken only over the terminal.
        return at->inside;
    }
    if (!at->inside) {
        return false;
    }
    if (button && reporting(event.modifiers)) {
        if (report(vt::MouseAction::Press, *button, *at, event.modifiers)) {
            // The bit is recorded only when the press produced bytes. Seeding the motion cell
            // keeps an immediate move within the same cell from being reported.
            m_reported_buttons = static_cast<std::uint8_t>(m_reported_buttons | bit);
            m_motion_cell = std::pair{at->row, at->cell};
        }
        return true;
    }
    switch (event.button) {
    case pemu_ui::PointerButton::Primary:
        m_selecting = true;
        m_state.terminal_selection.start(ssh.terminal(), selection_hit(ssh.terminal(), *at),
                                         unit_for_clicks(event.clicks));
        m_state.dirty = true;
        return true;
    case pemu_ui::PointerButton::Middle:
        (void)paste(clipboard.primary_text());
        return true;
    // The secondary button and unnamed buttons are taken but do nothing here.
    default:
        return true;
    }
}

void TerminalInput::extend_selection(pemu_ui::Point position, bool scroll_at_edges) {
    const auto at = hit(position);
    if (!at) {
        return;
    }
    const auto& terminal = std::get<ssh::SshSession>(m_controller.slot()).terminal();
    // The view is scrolled before `selection_hit`, so the selection's end uses the new offset. One
    // line moves per call, so speed follows the rate of pointer events.
    if (scroll_at_edges && at->row < 0) {
        scroll(1); // dragging above the first row reaches into the scrollback
    } else if (scroll_at_edges && at->row >= terminal.rows()) {
        scroll(-1);
    }
    m_state.terminal_selection.extend(terminal, selection_hit(terminal, *at));
    m_state.dirty = true;
}

bool TerminalInput::moved(const pemu_ui::PointerMoved& event) {
    const auto at = hit(event.position);
    if (!at) {
        return false;
    }
    m_pointer = event.position;
    if (m_selecting) {
        extend_selection(event.position, true);
        return true;
    }
    // Outside the area, motion is reported only while a reported button is held, which lets a
    // program follow a drag past the edge.
    if ((!at->inside && m_reported_buttons == 0) || !reporting(event.modifiers)) {
        return false;
    }
    const auto cell = std::pair{at->row, at->cell};
    if (m_motion_cell == cell) {
        return true; // only moves to another cell are reported
    }
    m_motion_cell = cell;
    (void)report(vt::MouseAction::Motion, held_button(m_reported_buttons), *at, event.modifiers);
    return true;
}

bool TerminalInput::report_wheel(const pemu_ui::WheelEvent& event, const Hit& at) {
    const double line_pixels = TerminalMetrics{.font_size = m_state.terminal_font_size}.cell_height();
    // Each axis keeps its own pixel remainder. Both use the line height, so horizontal pixels are
    // measured in lines too.
    const int down = wheel_steps(event.unit, event.dy, m_wheel_y, line_pixels);
    const int right = wheel_steps(event.unit, event.dx, m_wheel_x, line_pixels);
    for (int i = 0; i < std::abs(down); ++i) {
        // Each step is a separate press with no release. Positive dy means WheelDown.
        report(vt::MouseAction::Press, down > 0 ? vt::MouseButton::WheelDown : vt::MouseButton::WheelUp, at,
               event.modifiers);
    }
    for (int i = 0; i < std::abs(right); ++i) {
        report(vt::MouseAction::Press, right > 0 ? vt::MouseButton::WheelRight : vt::MouseButton::WheelLeft,
               at, event.modifiers);
    }
    return true;
}

bool TerminalInput::wheel(const pemu_ui::WheelEvent& event) {
    if (!has_keyboard()) {
        return false;
    }
    // The wheel is reported only over the terminal and never during a selection drag, where it
    // scrolls instead.
    if (const auto at = hit(event.position); at && at->inside && !m_selecting && reporting(event.modifiers)) {
        return report_wheel(event, *at);
    }
    // Positive deltas scroll down, towards the newest line.
    const double lines =
        event.unit == pemu_ui::WheelEvent::Unit::Line
            ? event.dy * kWheelLines
            : event.dy / TerminalMetrics{.font_size = m_state.terminal_font_size}.cell_height();
    // One notch in lines scrolls 3 lines, so the call is `scroll(-3)` toward the newest line. In
    // pixels, 48 with 16-pixel cells also gives 3. Fractions are rounded per event here, not
    // accumulated.
    const bool taken = scroll(-static_cast<std::ptrdiff_t>(std::lround(lines)));
    if (m_selecting) {
        extend_selection(m_pointer, false); // the drag's end follows the text under the pointer
    }
    return taken;
}

// ---- View -----------------------------------------------------------------------------------

bool TerminalInput::scroll(std::ptrdiff_t lines) {
    const auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot());
    if (ssh == nullptr) {
        return false;
    }
    // The alternate screen keeps no scrollback.
    const auto& terminal = ssh->terminal();
    // On the alternate screen the limit is 0, so the offset is always forced back to the screen.
    const std::size_t limit = terminal.alternate_screen() ? 0 : terminal.scrollback_size();
    const auto wanted = static_cast<std::ptrdiff_t>(m_state.terminal_scroll) + lines;
    const std::size_t next = wanted <= 0 ? 0 : std::min(static_cast<std::size_t>(wanted), limit);
    mark_if(next != m_state.terminal_scroll);
    m_state.terminal_scroll = next;
    return true;
}

void TerminalInput::painted(std::optional<pemu_ui::Rect> area) {
    m_state.terminal_area = area;
    if (!area) {
        // Dirty is raised before the clear, and only if something was selected.
        mark_if(m_state.terminal_selection.range().has_value());
        m_state.terminal_selection.clear();
        m_selecting = false;
        m_reported_buttons = 0;
        m_motion_cell.reset();
    }
}

void TerminalInput::follow_output() {
    const auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot());
    if (ssh != nullptr) {
        // `follow` reports whether it changed the selection, which decides the redraw.
        mark_if(m_state.terminal_selection.follow(ssh->terminal()));
    }
}

} // namespace remote::app
