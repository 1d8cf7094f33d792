#include "vt/Terminal.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "vt/CharWidth.h"

namespace remote::vt {

namespace {

constexpr std::uint16_t kTabWidth = 8;

// The DEC special graphics set for the line-drawing characters 0x5F-0x7E, as Unicode.
constexpr char32_t kLineDrawing[] = {
    U'\u00A0', // _ blank
    U'\u25C6', // ` diamond
    U'\u2592', // a checkerboard
    U'\u2409', // b HT
    U'\u240C', // c FF
    U'\u240D', // d CR
    U'\u240A', // e LF
    U'\u00B0', // f degree
    U'\u00B1', // g plus-minus
    U'\u2424', // h NL
    U'\u240B', // i VT
    U'\u2518', // j lower right corner
    U'\u2510', // k upper right corner
    U'\u250C', // l upper left corner
    U'\u2514', // m lower left corner
    U'\u253C', // n crossing lines
    U'\u23BA', // o scan line 1
    U'\u23BB', // p scan line 3
    U'\u2500', // q horizontal line
    U'\u23BC', // r scan line 7
    U'\u23BD', // s scan line 9
    U'\u251C', // t left tee
    U'\u2524', // u right tee
    U'\u2534', // v bottom tee
    U'\u252C', // w top tee
    U'\u2502', // x vertical line
    U'\u2264', // y less than or equal
    U'\u2265', // z greater than or equal
    U'\u03C0', // { pi
    U'\u2260', // | not equal
    U'\u00A3', // } pound
    U'\u00B7', // ~ centred dot
};

} // namespace

// A character of width 1 or 2 that fits before the last column, with no wrap pending and
// insert mode off: no wrapping, no inserting, only the halves of wide characters it covers.
inline void Terminal::put_fitting(char32_t c, std::size_t width) {
    const std::size_t x = m_x;
    const std::uint16_t y = m_y;
    TerminalCell* row = row_data(y);
    if (row[x].is_continuation() || row[x + width].is_continuation()) {
        split_wide_edges(y, x, x + width);
    }
    touched(y, x + width);
    // Whole cells built aside and stored once: a store through `row` may alias any member.
    TerminalCell cell = m_pen;
    cell.ch = c;
    cell.width = static_cast<std::uint8_t>(width);
    if (width == 2) {
        TerminalCell rest = cell;
        rest.ch = U' ';
        rest.width = 0;
        row[x + 1] = rest;
    }
    row[x] = cell;
    m_last_printed = c;
    m_last_cell_x = static_cast<std::uint16_t>(x);
    m_last_cell_y = y;
    m_last_cell_valid = true;
    m_x = static_cast<std::uint16_t>(x + width);
}

struct Terminal::Actions {
    Terminal& terminal;

    void print(char32_t c) {
        // Text beyond ASCII in the plane every script lives in (no line drawing, no DEL) that
        // fits in the row is written here, inline in the parser's loop.
        Terminal& t = terminal;
        if (c >= 0xA0 && c < 0x10000 && !t.m_wrap_pending && !t.m_modes.insert) {
            const auto width = static_cast<std::size_t>(plane_width(t.m_widths, c));
            if (width != 0 && t.m_x + width < t.m_cols) {
                t.put_fitting(c, width);
                return;
            }
        }
        t.print(c);
    }
    void print_ascii(std::span<const std::uint8_t> text) { terminal.print_ascii(text); }
    void execute(std::uint8_t code) {
        terminal.m_last_cell_valid = false;
        terminal.execute(code);
    }
    void csi_dispatch(const Params& params, std::span<const std::uint8_t> intermediates, bool,
                      std::uint8_t final_byte) {
        terminal.m_last_cell_valid = false;
        // An overflowed sequence acts on the parameters that were kept. SGR, the most frequent
        // sequence by far, goes straight to its handler.
        if (final_byte == 'm' && intermediates.empty()) {
            terminal.select_graphic_rendition(params);
            return;
        }
        terminal.csi_dispatch(params, intermediates, final_byte);
    }
    void esc_dispatch(std::span<const std::uint8_t> intermediates, bool ignore, std::uint8_t final_byte) {
        terminal.m_last_cell_valid = false;
        if (!ignore) {
            terminal.esc_dispatch(intermediates, final_byte);
        }
    }
    void osc_dispatch(std::span<const std::uint8_t> text, bool) { terminal.osc_dispatch(text); }
    // Device-control strings have no effect.
    void hook(const Params&, std::span<const std::uint8_t>, bool, std::uint8_t) {}
    void put(char32_t) {}
    void unhook() {}
};

Terminal::Terminal(std::uint16_t cols, std::uint16_t rows)
    : Terminal(cols, rows, default_scrollback_lines()) {}

Terminal::Terminal(std::uint16_t cols, std::uint16_t rows, std::size_t scrollback_lines)
    : m_cols(std::max<std::uint16_t>(cols, 1)), m_rows(std::max<std::uint16_t>(rows, 1)),
      m_scroll_bottom(static_cast<std::uint16_t>(m_rows - 1)),
      m_primary(std::size_t{m_cols} * m_rows, TerminalCell::blank()), m_scrollback(scrollback_lines),
      m_widths(plane_widths()) {
    reset_rows(m_primary_rows);
    reset_tails(m_primary_tails, TerminalColor::default_color());
    reset_tabs();
}

support::Result<Terminal> Terminal::create(std::uint16_t cols, std::uint16_t rows) {
    const std::size_t cells =
        std::size_t{std::max<std::uint16_t>(cols, 1)} * std::max<std::uint16_t>(rows, 1);
    if (cells > kMaxCells) {
        return support::fail("A terminal of " + std::to_string(cols) + " by " + std::to_string(rows) +
                             " cells is too large; at most " + std::to_string(kMaxCells) +
                             " cells are allowed.");
    }
    return Terminal(cols, rows);
}

std::size_t Terminal::default_scrollback_lines() {
    const char* text = std::getenv("REMOTE_TERMINAL_SCROLLBACK");
    if (text == nullptr) {
        return kDefaultScrollback;
    }
    const std::string_view view(text);
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || view.empty() || value > kMaxScrollback) {
        return kDefaultScrollback;
    }
    return value;
}

void Terminal::feed(std::span<const std::uint8_t> bytes) {
    Actions actions{*this};
    m_parser.feed(bytes, actions);
}

void Terminal::feed(std::string_view bytes) {
    feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::span<const TerminalCell> Terminal::cells(std::size_t row) const {
    if (row >= m_rows) {
        return {};
    }
    return {screen().data() + std::size_t{rows_of_screen()[row]} * m_cols, m_cols};
}

TerminalCell* Terminal::row_data(std::size_t row) {
    return screen().data() + std::size_t{rows_of_screen()[row]} * m_cols;
}

std::string Terminal::take_replies() {
    std::string out;
    out.swap(m_replies);
    return out;
}

void Terminal::reply(std::string_view bytes) {
    if (m_replies.size() + bytes.size() <= kMaxReplyBytes) {
        m_replies += bytes;
    }
}

std::span<const TerminalCell> Terminal::scrollback_line(std::size_t offset) const {
    m_scrollback.line(offset, m_scrollback_view);
    return m_scrollback_view;
}

void Terminal::push_scrollback(std::size_t row) {
    if (m_alternate_active) {
        return;
    }
    ++m_screen_top_line;
    // Only the cells before a blank tail can hold anything; a coloured tail is kept whole.
    const RowTail& tail = tail_of(row);
    const std::size_t used = tail.bg.is_default() ? tail.extent : m_cols;
    m_scrollback.push(std::span<const TerminalCell>(row_data(row), used));
}

// ---- printing ----

void Terminal::print(char32_t c) {
    // Text beyond ASCII in the plane every script lives in: no line drawing, no DEL, the
    // width from the table, and the fast path of put_char.
    if (c >= 0xA0 && c < 0x10000) {
        const int width = plane_width(m_widths, c);
        if (width != 0) {
            put_char(c, width);
        } else {
            join_mark(c);
        }
        return;
    }
    if (c == 0x7F) {
        return; // DEL is a filler, never shown
    }
    if (c >= 0x5F && c <= 0x7E && (m_shift_out ? m_g1_graphics : m_g0_graphics)) {
        c = kLineDrawing[c - 0x5F];
    }
    const int width = char_width(c);
    if (width == 0) {
        join_mark(c);
        return;
    }
    put_char(c, width);
}

void Terminal::print_ascii(std::span<const std::uint8_t> text) {
    // The common case, a run of plain characters with autowrap, fills as much of a row as it
    // covers in one go; insert mode, line drawing and no autowrap take the general path.
    // DEL, a filler that is never shown, is rare enough to send the whole run there too.
    if (m_modes.insert || !m_modes.autowrap || (m_shift_out ? m_g1_graphics : m_g0_graphics) ||
        std::memchr(text.data(), 0x7F, text.size()) != nullptr) {
        for (const std::uint8_t byte : text) {
            print(byte);
        }
        return;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        if (m_wrap_pending) {
            m_x = 0;
            line_feed();
        }
        const std::size_t end = std::min(text.size(), i + (m_cols - m_x));
        const std::size_t fit = end - i;
        TerminalCell* row = row_data(m_y) + m_x;
        if (row[0].is_continuation() || (m_x + fit < m_cols && row[fit].is_continuation())) {
            split_wide_edges(m_y, m_x, m_x + fit);
        }
        touched(m_y, m_x + fit);
        TerminalCell cell = m_pen;
        cell.width = 1;
        for (std::size_t k = 0; k < fit; ++k) {
            cell.ch = text[i + k];
            row[k] = cell;
        }
        m_last_printed = text[end - 1];
        m_last_cell_x = static_cast<std::uint16_t>(m_x + fit - 1);
        m_last_cell_y = m_y;
        m_last_cell_valid = true;
        const std::size_t next = m_x + fit;
        if (next >= m_cols) {
            m_x = static_cast<std::uint16_t>(m_cols - 1);
            m_wrap_pending = true;
        } else {
            m_x = static_cast<std::uint16_t>(next);
        }
        i = end;
    }
}

void Terminal::join_mark(char32_t mark) {
    // The mark goes with the character printed just before it; after a control or a sequence
    // there is none and the mark is dropped.
    if (!m_last_cell_valid) {
        return;
    }
    for (char32_t& slot : row_data(m_last_cell_y)[m_last_cell_x].marks) {
        if (slot == 0) {
            slot = mark;
            return;
        }
    }
}

void Terminal::put_char(char32_t c, int width) {
    const std::size_t x = m_x;
    const auto w = static_cast<std::size_t>(width);
    if (!m_wrap_pending && !m_modes.insert && x + w < m_cols) {
        // The usual case, a character that fits well before the row's end, without the checks
        // for wrapping and inserting below.
        put_fitting(c, w);
        return;
    }
    if (width > m_cols) {
        width = 1; // a one-column screen shows wide characters in one cell
    }
    if (m_wrap_pending) {
        if (m_modes.autowrap) {
            m_x = 0;
            line_feed();
        }
        m_wrap_pending = false;
    }
    if (m_x + width > m_cols) {
        // A wide character does not fit in the last column: it goes to the next row whole and
        // the last column keeps what it showed.
        if (m_modes.autowrap) {
            m_x = 0;
            line_feed();
        } else {
            m_x = static_cast<std::uint16_t>(m_cols - width);
        }
    }
    if (m_modes.insert) {
        insert_chars(static_cast<std::uint32_t>(width));
    }
    split_wide_edges(m_y, m_x, m_x + static_cast<std::size_t>(width));
    touched(m_y, m_x + static_cast<std::size_t>(width));
    TerminalCell* row = row_data(m_y);
    TerminalCell cell = m_pen;
    cell.ch = c;
    cell.width = static_cast<std::uint8_t>(width);
    row[m_x] = cell;
    if (width == 2) {
        TerminalCell rest = m_pen;
        rest.width = 0;
        row[m_x + 1] = rest;
    }
    m_last_printed = c;
    m_last_cell_x = m_x;
    m_last_cell_y = m_y;
    m_last_cell_valid = true;
    const std::size_t next = m_x + static_cast<std::size_t>(width);
    if (next >= m_cols) {
        m_x = static_cast<std::uint16_t>(m_cols - 1);
        m_wrap_pending = m_modes.autowrap;
    } else {
        m_x = static_cast<std::uint16_t>(next);
    }
}

// Cells from..to-1 are about to be overwritten or erased: a wide character cut in half by that
// range loses its other half too, so no half of a wide character is ever left alone.
void Terminal::split_wide_edges(std::size_t row, std::size_t from, std::size_t to) {
    TerminalCell* data = row_data(row);
    if (from < m_cols && data[from].is_continuation() && from > 0) {
        data[from - 1] = erased();
    }
    if (to < m_cols && data[to].is_continuation()) {
        data[to] = erased();
    }
}

void Terminal::erase_cells(std::size_t row, std::size_t from, std::size_t to) {
    to = std::min<std::size_t>(to, m_cols);
    if (from >= to) {
        return;
    }
    split_wide_edges(row, from, to);
    const TerminalCell blank = erased();
    RowTail& tail = tail_of(row);
    std::size_t write_end = to;
    if (tail.bg == blank.bg) {
        // The tail already holds these blanks.
        write_end = std::min<std::size_t>(to, std::max<std::size_t>(tail.extent, from));
        if (to == m_cols) {
            tail.extent = static_cast<std::uint16_t>(std::min<std::size_t>(tail.extent, from));
        }
    } else if (to == m_cols) {
        tail = RowTail{static_cast<std::uint16_t>(from), blank.bg};
    } else {
        tail.extent = static_cast<std::uint16_t>(std::max<std::size_t>(tail.extent, to));
    }
    if (from >= write_end) {
        return;
    }
    // Copying from a ready row of erased cells runs at memcpy speed, several times faster than
    // writing cells one by one; full-screen programs erase often.
    if (m_erase_row.size() != m_cols || !(m_erase_row.front().bg == blank.bg)) {
        m_erase_row.assign(m_cols, blank);
    }
    std::copy(m_erase_row.begin(), m_erase_row.begin() + static_cast<std::ptrdiff_t>(write_end - from),
              row_data(row) + from);
}

// ---- controls ----

void Terminal::execute(std::uint8_t code) {
    switch (code) {
    case 0x07: // BEL
        ++m_bell_count;
        break;
    case 0x08: // BS
        if (m_wrap_pending) {
            m_wrap_pending = false;
        }
        if (m_x > 0) {
            --m_x;
        }
        break;
    case 0x09: // HT
        tab_forward(1);
        break;
    case 0x0A: // LF
    case 0x0B: // VT
    case 0x0C: // FF
        line_feed();
        if (m_modes.newline) {
            m_x = 0;
        }
        break;
    case 0x0D: // CR
        m_x = 0;
        m_wrap_pending = false;
        break;
    case 0x0E: // SO
        m_shift_out = true;
        break;
    case 0x0F: // SI
        m_shift_out = false;
        break;
    default: // C1 controls and the rest have no effect
        break;
    }
}

void Terminal::line_feed() {
    m_wrap_pending = false;
    if (m_y == m_scroll_bottom) {
        scroll_up(m_scroll_top, m_scroll_bottom, 1);
    } else if (m_y + 1 < m_rows) {
        ++m_y;
    }
}

void Terminal::reverse_index() {
    m_wrap_pending = false;
    if (m_y == m_scroll_top) {
        scroll_down(m_scroll_top, m_scroll_bottom, 1);
    } else if (m_y > 0) {
        --m_y;
    }
}

void Terminal::tab_forward(std::uint32_t n) {
    m_wrap_pending = false;
    for (; n > 0 && m_x + 1 < m_cols; --n) {
        do {
            ++m_x;
        } while (m_x + 1 < m_cols && !m_tab_stops[m_x]);
    }
}

void Terminal::tab_backward(std::uint32_t n) {
    m_wrap_pending = false;
    for (; n > 0 && m_x > 0; --n) {
        do {
            --m_x;
        } while (m_x > 0 && !m_tab_stops[m_x]);
    }
}

void Terminal::reset_tabs() {
    m_tab_stops.assign(m_cols, false);
    for (std::size_t col = kTabWidth; col < m_cols; col += kTabWidth) {
        m_tab_stops[col] = true;
    }
}

// ---- scrolling and editing ----

void Terminal::reset_rows(std::vector<std::uint16_t>& rows) const {
    rows.resize(m_rows);
    for (std::size_t row = 0; row < m_rows; ++row) {
        rows[row] = static_cast<std::uint16_t>(row);
    }
}

// Scrolling turns the rows' order, not their cells: the rows that leave at one end are blanked
// and come back at the other.
void Terminal::scroll_up(std::size_t top, std::size_t bottom, std::size_t n, bool keep) {
    const std::size_t height = bottom - top + 1;
    n = std::min(n, height);
    if (keep && top == 0 && bottom + 1 == m_rows) {
        for (std::size_t i = 0; i < n; ++i) {
            push_scrollback(i);
        }
    }
    std::vector<std::uint16_t>& rows = rows_of_screen();
    std::rotate(rows.begin() + static_cast<std::ptrdiff_t>(top),
                rows.begin() + static_cast<std::ptrdiff_t>(top + n),
                rows.begin() + static_cast<std::ptrdiff_t>(bottom + 1));
    for (std::size_t row = bottom + 1 - n; row <= bottom; ++row) {
        erase_cells(row, 0, m_cols);
    }
}

void Terminal::scroll_down(std::size_t top, std::size_t bottom, std::size_t n) {
    const std::size_t height = bottom - top + 1;
    n = std::min(n, height);
    std::vector<std::uint16_t>& rows = rows_of_screen();
    std::rotate(rows.begin() + static_cast<std::ptrdiff_t>(top),
                rows.begin() + static_cast<std::ptrdiff_t>(bottom + 1 - n),
                rows.begin() + static_cast<std::ptrdiff_t>(bottom + 1));
    for (std::size_t row = top; row < top + n; ++row) {
        erase_cells(row, 0, m_cols);
    }
}

void Terminal::insert_lines(std::uint32_t n) {
    if (m_y < m_scroll_top || m_y > m_scroll_bottom) {
        return;
    }
    scroll_down(m_y, m_scroll_bottom, n);
    m_x = 0;
    m_wrap_pending = false;
}

void Terminal::delete_lines(std::uint32_t n) {
    if (m_y < m_scroll_top || m_y > m_scroll_bottom) {
        return;
    }
    // Lines deleted inside the screen never reach the scrollback.
    scroll_up(m_y, m_scroll_bottom, n, false);
    m_x = 0;
    m_wrap_pending = false;
}

void Terminal::insert_chars(std::uint32_t n) {
    m_wrap_pending = false;
    const std::size_t count = std::min<std::size_t>(n, m_cols - m_x);
    TerminalCell* row = row_data(m_y);
    split_wide_edges(m_y, m_x, m_x);
    // A wide character pushed across the right edge loses both halves.
    const std::size_t keep_end = m_cols - count;
    if (keep_end < m_cols && keep_end > m_x && row[keep_end].is_continuation()) {
        row[keep_end - 1] = erased();
    }
    std::copy_backward(row + m_x, row + keep_end, row + m_cols);
    std::fill(row + m_x, row + m_x + count, erased());
    RowTail& tail = tail_of(m_y);
    tail.extent = static_cast<std::uint16_t>(
        std::min<std::size_t>(m_cols, std::max<std::size_t>(tail.extent, m_x) + count));
}

void Terminal::delete_chars(std::uint32_t n) {
    m_wrap_pending = false;
    const std::size_t count = std::min<std::size_t>(n, m_cols - m_x);
    split_wide_edges(m_y, m_x, m_x + count);
    TerminalCell* row = row_data(m_y);
    std::copy(row + m_x + count, row + m_cols, row + m_x);
    std::fill(row + m_cols - count, row + m_cols, erased());
    if (!(tail_of(m_y).bg == erased().bg)) {
        touched(m_y, m_cols);
    }
}

// ---- cursor ----

void Terminal::set_x(std::uint32_t col) {
    m_x = static_cast<std::uint16_t>(std::min<std::uint32_t>(col, m_cols - 1u));
    m_wrap_pending = false;
}

void Terminal::move_to_row(std::uint32_t row) {
    if (m_modes.origin) {
        m_y = static_cast<std::uint16_t>(std::min<std::uint32_t>(m_scroll_top + row, m_scroll_bottom));
    } else {
        m_y = static_cast<std::uint16_t>(std::min<std::uint32_t>(row, m_rows - 1u));
    }
    m_wrap_pending = false;
}

void Terminal::move_to(std::uint32_t row, std::uint32_t col) {
    move_to_row(row);
    set_x(col);
}

void Terminal::cursor_up(std::uint32_t n) {
    const std::uint32_t stop = m_y >= m_scroll_top ? m_scroll_top : 0u;
    m_y = static_cast<std::uint16_t>(m_y >= stop + n ? m_y - n : stop);
    m_wrap_pending = false;
}

void Terminal::cursor_down(std::uint32_t n) {
    const std::uint32_t stop = m_y <= m_scroll_bottom ? m_scroll_bottom : m_rows - 1u;
    m_y = static_cast<std::uint16_t>(std::min<std::uint32_t>(m_y + n, stop));
    m_wrap_pending = false;
}

void Terminal::save_cursor() {
    SavedCursor& slot = saved();
    slot.x = m_x;
    slot.y = m_y;
    slot.wrap_pending = m_wrap_pending;
    slot.origin = m_modes.origin;
    slot.pen = m_pen;
    slot.g0_graphics = m_g0_graphics;
    slot.g1_graphics = m_g1_graphics;
    slot.shift_out = m_shift_out;
}

void Terminal::restore_cursor() {
    const SavedCursor& slot = saved();
    m_x = std::min<std::uint16_t>(slot.x, static_cast<std::uint16_t>(m_cols - 1));
    m_y = std::min<std::uint16_t>(slot.y, static_cast<std::uint16_t>(m_rows - 1));
    m_wrap_pending = slot.wrap_pending && m_x == m_cols - 1;
    m_modes.origin = slot.origin;
    m_pen = slot.pen;
    m_g0_graphics = slot.g0_graphics;
    m_g1_graphics = slot.g1_graphics;
    m_shift_out = slot.shift_out;
}

// ---- screens and resets ----

void Terminal::enter_alternate(bool clear) {
    if (m_alternate.size() != m_primary.size()) {
        m_alternate.assign(m_primary.size(), TerminalCell::blank());
        reset_rows(m_alternate_rows);
        reset_tails(m_alternate_tails, TerminalColor::default_color());
    }
    m_alternate_active = true;
    if (clear) {
        std::fill(m_alternate.begin(), m_alternate.end(), erased());
        reset_tails(m_alternate_tails, erased().bg);
    }
}

void Terminal::leave_alternate(bool clear) {
    if (!m_alternate_active) {
        return;
    }
    if (clear) {
        std::fill(m_alternate.begin(), m_alternate.end(), erased());
        reset_tails(m_alternate_tails, erased().bg);
    }
    m_alternate_active = false;
}

void Terminal::soft_reset() {
    m_modes.cursor_visible = true;
    m_modes.insert = false;
    m_modes.origin = false;
    m_modes.autowrap = true;
    m_modes.application_cursor = false;
    m_modes.application_keypad = false;
    m_scroll_top = 0;
    m_scroll_bottom = static_cast<std::uint16_t>(m_rows - 1);
    m_pen = TerminalCell::blank();
    m_g0_graphics = false;
    m_g1_graphics = false;
    m_shift_out = false;
    m_wrap_pending = false;
    m_saved_primary = SavedCursor{};
    m_saved_alternate = SavedCursor{};
}

void Terminal::full_reset() {
    leave_alternate(false);
    soft_reset();
    m_modes = TerminalModes{};
    std::fill(m_primary.begin(), m_primary.end(), TerminalCell::blank());
    reset_tails(m_primary_tails, TerminalColor::default_color());
    m_x = 0;
    m_y = 0;
    m_last_printed = 0;
    reset_tabs();
}

support::Result<void> Terminal::resize(std::uint16_t cols, std::uint16_t rows) {
    cols = std::max<std::uint16_t>(cols, 1);
    rows = std::max<std::uint16_t>(rows, 1);
    if (std::size_t{cols} * rows > kMaxCells) {
        return support::fail("A terminal of " + std::to_string(cols) + " by " + std::to_string(rows) +
                             " cells is too large; at most " + std::to_string(kMaxCells) +
                             " cells are allowed.");
    }
    if (cols == m_cols && rows == m_rows) {
        return {};
    }
    // Rows that leave the top of the main screen go to the scrollback; rows the screen gains
    // come back from it.
    const bool alternate = m_alternate_active;
    std::size_t drop_top = 0;
    std::size_t restore = 0;
    if (rows < m_rows && m_y >= rows) {
        drop_top = m_y + 1u - rows;
    } else if (rows > m_rows && !alternate) {
        restore = std::min<std::size_t>(rows - m_rows, m_scrollback.size());
    }
    m_alternate_active = false;
    if (drop_top > 0 && !alternate) {
        for (std::size_t i = 0; i < drop_top; ++i) {
            push_scrollback(i);
        }
    }
    const auto rebuild = [&](const std::vector<TerminalCell>& old, const std::vector<std::uint16_t>& old_rows,
                             std::size_t skip, std::size_t from_history) {
        std::vector<TerminalCell> grid(std::size_t{cols} * rows, TerminalCell::blank());
        std::size_t out = 0;
        const auto copy_row = [&](std::span<const TerminalCell> source) {
            const std::size_t n = std::min<std::size_t>(source.size(), cols);
            std::copy(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n),
                      grid.begin() + static_cast<std::ptrdiff_t>(out * cols));
            // A wide character cut at the new right edge goes whole.
            if (n == cols && n < source.size() && source[n].is_continuation()) {
                grid[out * cols + n - 1] = TerminalCell::blank();
            }
            ++out;
        };
        std::vector<TerminalCell> line;
        for (std::size_t i = from_history; i > 0; --i) {
            m_scrollback.line(i - 1, line);
            copy_row(line);
        }
        for (std::size_t row = skip; row < m_rows && out < rows; ++row) {
            copy_row(std::span<const TerminalCell>(old.data() + std::size_t{old_rows[row]} * m_cols, m_cols));
        }
        return grid;
    };
    std::vector<TerminalCell> primary = rebuild(m_primary, m_primary_rows, alternate ? 0 : drop_top, restore);
    m_scrollback.drop_newest(restore);
    m_screen_top_line -= restore;
    if (!m_alternate.empty()) {
        m_alternate = rebuild(m_alternate, m_alternate_rows, alternate ? drop_top : 0, 0);
    }
    m_primary = std::move(primary);
    m_alternate_active = alternate;

    m_y = static_cast<std::uint16_t>(std::min<std::size_t>(m_y - drop_top + restore, rows - 1u));
    m_cols = cols;
    m_rows = rows;
    reset_rows(m_primary_rows);
    // The rebuilt rows are not examined: every cell counts as written.
    m_primary_tails.assign(rows, RowTail{cols, TerminalColor::default_color()});
    if (!m_alternate.empty()) {
        reset_rows(m_alternate_rows);
        m_alternate_tails.assign(rows, RowTail{cols, TerminalColor::default_color()});
    }
    m_x = std::min<std::uint16_t>(m_x, static_cast<std::uint16_t>(cols - 1));
    m_wrap_pending = false;
    m_scroll_top = 0;
    m_scroll_bottom = static_cast<std::uint16_t>(rows - 1);
    const std::size_t old_tabs = m_tab_stops.size();
    m_tab_stops.resize(cols, false);
    for (std::size_t col = old_tabs; col < cols; ++col) {
        m_tab_stops[col] = col % kTabWidth == 0;
    }
    for (SavedCursor* slot : {&m_saved_primary, &m_saved_alternate}) {
        slot->x = std::min<std::uint16_t>(slot->x, static_cast<std::uint16_t>(cols - 1));
        slot->y = std::min<std::uint16_t>(slot->y, static_cast<std::uint16_t>(rows - 1));
    }
    return {};
}

} // namespace remote::vt
