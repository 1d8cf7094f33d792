/*
 * Carries out the escape, OSC and control sequences handed over by the parser, turning each into
 * changes to cursor, modes, screen cells, tab stops, title or a reply to the host. esc_dispatch
 * handles ESC finals and character-set designations, osc_dispatch accepts titles only, and
 * csi_dispatch routes by intermediate byte: none goes to csi_plain, '?' to the DEC modes, erases
 * and status reports, and '>', ' ' and '!' to their single sequences. Counts and one-based
 * positions pass through count_of and position_of first, so 0 or an absent parameter means 1. The
 * erases clear the pending wrap before touching any cell.
 */
#include "vt/Terminal.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/Utf8.h"
#include "vt/CharWidth.h"

namespace remote::vt {

namespace {

// The count of a cursor movement or an edit: the first value of group `group`, 0 or absent
// taken as 1.
std::uint32_t count_of(const Params& params, std::size_t group = 0) {
    // CSI 5 A yields 5, while CSI A and CSI 0 A both yield 1, so a movement always moves at least
    // one step.
    const std::uint16_t value = params.first(group);
    return value == 0 ? 1u : value;
}

// A one-based position parameter made zero-based: 0 or absent taken as 1.
std::uint32_t position_of(const Params& params, std::size_t group) {
    // count_of never returns 0, so the subtraction cannot wrap: CUP row 3 becomes row 2, and a row
    // of 0 or none becomes row 0, the top.
    return count_of(params, group) - 1u;
}

std::string number(std::uint32_t value) {
    return std::to_string(value);
}

} // namespace

// ---- escape sequences ----

void Terminal::esc_dispatch(std::span<const std::uint8_t> intermediates, std::uint8_t final_byte) {
    // A single intermediate selects G0 with '(' or G1 with ')', or DECALN with '#'; any other
    // single intermediate is dropped here, and two or more are ignored below.
    if (intermediates.size() == 1) {
        const std::uint8_t designator = intermediates[0];
        if (designator == '(' || designator == ')') {
            bool& set = designator == '(' ? m_g0_graphics : m_g1_graphics;
            // Only the final '0' turns the set's graphics on; any other final, such as 'B', turns
            // them off.
            set = final_byte == '0';
        } else if (designator == '#' && final_byte == '8') { // DECALN: fill with E
            TerminalCell cell;
            cell.ch = U'E';
            std::fill(screen().begin(), screen().end(), cell);
            for (std::size_t row = 0; row < m_rows; ++row) {
                touched(row, m_cols);
            }
            // Besides filling the screen, DECALN resets the scroll region to the whole screen and
            // homes the cursor.
            m_scroll_top = 0;
            m_scroll_bottom = static_cast<std::uint16_t>(m_rows - 1);
            move_to(0, 0);
        }
        return;
    }
    if (!intermediates.empty()) {
        return;
    }
    switch (final_byte) {
    case '7':
        save_cursor();
        break;
    case '8':
        restore_cursor();
        break;
    case 'D': // IND
        line_feed();
        break;
    case 'E': // NEL
        line_feed();
        // NEL is a line feed followed by a return to column 0.
        m_x = 0;
        break;
    case 'H': // HTS
        // The tab stop goes at the cursor's column, which indexes m_tab_stops directly.
        m_tab_stops[m_x] = true;
        break;
    case 'M': // RI
        reverse_index();
        break;
    case 'c': // RIS
        full_reset();
        break;
    case '=':
        m_modes.application_keypad = true;
        break;
    case '>':
        m_modes.application_keypad = false;
        break;
    default:
        break;
    }
}

void Terminal::osc_dispatch(std::span<const std::uint8_t> text) {
    // Only titles: "0;title" (icon and window) and "2;title" (window). Clipboard access and
    // the rest stay off.
    if (text.size() < 2 || (text[0] != '0' && text[0] != '2') || text[1] != ';') {
        // Shorter text and other numbers are ignored: "20;x" fails because its second byte is not
        // ';', and "52;..." fails on its first.
        return;
    }
    // The parser hands over valid UTF-8; C0, DEL and C1 controls are left out, and a long title
    // is cut at a character boundary.
    const std::string_view given(reinterpret_cast<const char*>(text.data()) + 2, text.size() - 2);
    std::string title = support::without_controls(given);
    if (title.size() > kMaxTitleBytes) {
        title.resize(support::floor_utf8_boundary(title, kMaxTitleBytes));
    }
    // A bare "0;" sets an empty title, replacing the old one.
    m_title = std::move(title);
}

// ---- control sequences ----

void Terminal::csi_dispatch(const Params& params, std::span<const std::uint8_t> intermediates,
                            std::uint8_t final_byte) {
    // Sequences without an intermediate byte, the common case, go to csi_plain.
    if (intermediates.empty()) {
        csi_plain(params, final_byte);
        return;
    }
    if (intermediates.size() != 1) {
        return;
    }
    switch (intermediates[0]) {
    case '?':
        if (final_byte == 'h' || final_byte == 'l') {
            set_mode(params, true, final_byte == 'h');
        } else if (final_byte == 'J') { // DECSED: nothing is protected, so like ED
            erase_in_display(params.first(0));
        } else if (final_byte == 'K') { // DECSEL
            erase_in_line(params.first(0));
        } else if (final_byte == 'n') {
            // In the DEC form only report 6 is answered, with '?' in the reply; report 5 is
            // answered only in the plain form.
            device_status(params.first(0), true);
        }
        break;
    case '>':
        if (final_byte == 'c' && params.first(0) == 0) { // DA2: a VT220-class terminal
            reply("\x1b[>1;10;0c");
        }
        break;
    case ' ':
        if (final_byte == 'q') { // DECSCUSR
            const std::uint16_t style = params.first(0);
            // Styles above 6 are ignored and keep the current style.
            if (style <= 6) {
                m_modes.cursor_style = static_cast<std::uint8_t>(style);
            }
        }
        break;
    case '!':
        if (final_byte == 'p') { // DECSTR
            soft_reset();
        }
        break;
    default:
        break;
    }
}

void Terminal::csi_plain(const Params& params, std::uint8_t final_byte) {
    // n is computed once for every final; finals that need 0 as a distinct value, such as J, K, g
    // and n, read params.first(0) instead.
    const std::uint32_t n = count_of(params);
    switch (final_byte) {
    case 'A': // CUU
        cursor_up(n);
        break;
    case 'B': // CUD
    case 'e': // VPR
        cursor_down(n);
        break;
    case 'C': // CUF
    case 'a': // HPR
        set_x(m_x + n);
        break;
    case 'D': // CUB
        // Moves left but stops at column 0 instead of wrapping below it: with the cursor at column
        // 3, CSI 5 D lands on column 0.
        set_x(m_x > n ? m_x - n : 0);
        break;
    case 'E': // CNL
        cursor_down(n);
        m_x = 0;
        break;
    case 'F': // CPL
        cursor_up(n);
        m_x = 0;
        break;
    case 'G': // CHA
    case '`': // HPA
        // n is at least 1, so n - 1 is the zero-based column: CHA 1 and CHA 0 both go to column 0.
        set_x(n - 1);
        break;
    case 'd': // VPA
        move_to_row(n - 1);
        break;
    case 'H': // CUP
    case 'f': // HVP
        // Row from the first group, column from the second: CSI ;5 H goes to row 0, column 4.
        move_to(position_of(params, 0), position_of(params, 1));
        break;
    case 'I': // CHT
        tab_forward(n);
        break;
    case 'Z': // CBT
        tab_backward(n);
        break;
    case 'J':
        erase_in_display(params.first(0));
        break;
    case 'K':
        erase_in_line(params.first(0));
        break;
    case 'L':
        insert_lines(n);
        break;
    case 'M':
        delete_lines(n);
        break;
    case '@':
        insert_chars(n);
        break;
    case 'P':
        delete_chars(n);
        break;
    case 'X': // ECH
        m_wrap_pending = false;
        // Erases n cells from the cursor, the end being exclusive: with the cursor at column 10,
        // CSI 4 X erases columns 10 to 13.
        erase_cells(m_y, m_x, std::size_t{m_x} + n);
        break;
    case 'S': // SU
        scroll_up(m_scroll_top, m_scroll_bottom, n);
        break;
    case 'T': // SD; with more parameters it is a mouse-highlight request, not supported
        // SD is acted on only with at most one parameter group.
        if (params.size() <= 1) {
            scroll_down(m_scroll_top, m_scroll_bottom, n);
        }
        break;
    case 'b': // REP: bounded by the screen, more repeats would only scroll the same character
        // REP needs a character printed earlier; m_last_printed of 0 means there is none, and the
        // sequence is ignored.
        if (m_last_printed != 0) {
            // The cap is one screenful: on 80 columns by 24 rows at most 1920 repeats run, however
            // large n is.
            const std::uint32_t times = std::min<std::uint32_t>(n, std::uint32_t{m_cols} * m_rows);
            const char32_t c = m_last_printed;
            // The width is looked up once and reused for every repeat.
            const int width = char_width(c);
            for (std::uint32_t i = 0; i < times; ++i) {
                put_char(c, width);
            }
        }
        break;
    case 'c': // DA1: VT220 with ANSI colour
        if (params.first(0) == 0) {
            reply("\x1b[?62;22c");
        }
        break;
    case 'g': // TBC
        // TBC 0 clears the stop at the cursor and TBC 3 clears all of them; other values change
        // nothing.
        if (params.first(0) == 0) {
            m_tab_stops[m_x] = false;
        } else if (params.first(0) == 3) {
            std::fill(m_tab_stops.begin(), m_tab_stops.end(), false);
        }
        break;
    case 'h':
    case 'l':
        set_mode(params, false, final_byte == 'h');
        break;
    case 'm':
        select_graphic_rendition(params);
        break;
    case 'n':
        device_status(params.first(0), false);
        break;
    case 'r':
        set_scroll_region(params);
        break;
    case 's': // SCOSC
        // SCOSC and SCORC share their state with ESC 7 and ESC 8.
        save_cursor();
        break;
    case 'u': // SCORC
        restore_cursor();
        break;
    default:
        break;
    }
}

void Terminal::device_status(std::uint16_t request, bool dec) {
    if (request == 5 && !dec) {
        reply("\x1b[0n");
    } else if (request == 6) {
        // The row counts from the top of the scroll region in origin mode.
        const std::uint32_t row = m_modes.origin ? m_y - m_scroll_top + 1u : m_y + 1u;
        // Both numbers are one-based in the reply, hence the +1 on the column.
        reply(std::string("\x1b[") + (dec ? "?" : "") + number(row) + ";" + number(m_x + 1u) + "R");
    }
}

void Terminal::set_scroll_region(const Params& params) {
    const std::uint32_t top = position_of(params, 0);
    // A bottom of 0 or none means the last row, and larger values are clamped: on 24 rows, CSI
    // 5;30 r gives top 4 and bottom 23.
    const std::uint16_t bottom_value = params.first(1);
    const std::uint32_t bottom =
        bottom_value == 0 ? m_rows - 1u : std::min<std::uint32_t>(bottom_value, m_rows) - 1u;
    // A region of fewer than two rows is ignored, keeping the old region and cursor.
    if (top >= bottom) {
        return;
    }
    m_scroll_top = static_cast<std::uint16_t>(top);
    m_scroll_bottom = static_cast<std::uint16_t>(bottom);
    // A region that is accepted homes the cursor.
    move_to(0, 0);
}

void Terminal::set_mode(const Params& params, bool dec, bool on) {
    // Every group names a mode, so CSI ? 1049;2004 h sets both in one sequence.
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::uint16_t mode = params.first(i);
        if (dec) {
            set_dec_mode(mode, on);
        } else if (mode == 4) {
            m_modes.insert = on;
        } else if (mode == 20) {
            m_modes.newline = on;
        }
    }
}

void Terminal::set_dec_mode(std::uint16_t mode, bool on) {
    // Turning a tracking mode on replaces any other mode, but turning one off clears it only while
    // it is the active one, so resetting 1000 while 1002 is on keeps 1002.
    const auto mouse = [&](MouseTracking tracking) {
        if (on) {
            m_modes.mouse = tracking;
        } else if (m_modes.mouse == tracking) {
            m_modes.mouse = MouseTracking::None;
        }
    };
    switch (mode) {
    case 1:
        m_modes.application_cursor = on;
        break;
    case 6:
        m_modes.origin = on;
        // Origin mode homes the cursor whether it is turned on or off.
        move_to(0, 0);
        break;
    case 7:
        m_modes.autowrap = on;
        if (!on) {
            // Turning autowrap off also drops a wrap that was already pending.
            m_wrap_pending = false;
        }
        break;
    case 9:
        mouse(MouseTracking::Press);
        break;
    case 25:
        m_modes.cursor_visible = on;
        break;
    case 66:
        m_modes.application_keypad = on;
        break;
    case 1000:
        mouse(MouseTracking::PressRelease);
        break;
    case 1002:
        mouse(MouseTracking::ButtonMotion);
        break;
    case 1003:
        mouse(MouseTracking::AnyMotion);
        break;
    case 1004:
        m_modes.focus_events = on;
        break;
    case 1006:
        m_modes.mouse_sgr = on;
        break;
    case 2004:
        m_modes.bracketed_paste = on;
        break;
    case 47:
        if (on) {
            enter_alternate(false);
        } else {
            leave_alternate(false);
        }
        break;
    // Same as 47 on the way in; on the way out it passes true to leave_alternate where 47 passes
    // false.
    case 1047:
        if (on) {
            enter_alternate(false);
        } else {
            leave_alternate(true);
        }
        break;
    case 1048:
        if (on) {
            save_cursor();
        } else {
            restore_cursor();
        }
        break;
    case 1049: // 1047 with the cursor saved on the way in and restored on the way out
        if (on) {
            save_cursor();
            enter_alternate(true);
        } else {
            // The steps run in the reverse order of entry: the cursor is saved before entering and
            // restored after leaving.
            leave_alternate(false);
            restore_cursor();
        }
        break;
    default:
        break;
    }
}

void Terminal::erase_in_display(std::uint16_t mode) {
    // Mode 0 erases from the cursor to the end, 1 from the start through the cursor cell, 2 the
    // whole screen, 3 the scrollback only; other values erase nothing.
    m_wrap_pending = false;
    switch (mode) {
    case 0:
        erase_cells(m_y, m_x, m_cols);
        for (std::size_t row = m_y + 1u; row < m_rows; ++row) {
            erase_cells(row, 0, m_cols);
        }
        break;
    case 1:
        for (std::size_t row = 0; row < m_y; ++row) {
            erase_cells(row, 0, m_cols);
        }
        // The end is exclusive, so m_x + 1 includes the cursor's own cell.
        erase_cells(m_y, 0, m_x + 1u);
        break;
    case 2:
        for (std::size_t row = 0; row < m_rows; ++row) {
            erase_cells(row, 0, m_cols);
        }
        break;
    case 3: // the scrollback only
        // The screen's cells stay as they are; only stored history goes.
        m_scrollback.clear();
        break;
    default:
        break;
    }
}

void Terminal::erase_in_line(std::uint16_t mode) {
    m_wrap_pending = false;
    switch (mode) {
    case 0:
        erase_cells(m_y, m_x, m_cols);
        break;
    case 1:
        // As in erase_in_display, m_x + 1 makes the erase include the cursor's cell.
        erase_cells(m_y, 0, m_x + 1u);
        break;
    case 2:
        erase_cells(m_y, 0, m_cols);
        break;
    default:
        break;
    }
}

} // namespace remote::vt
