#include "vt/Terminal.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string>

namespace remote::vt {

namespace {

constexpr std::uint16_t kTabWidth = 8;

// The count of a cursor movement: the first value of the first group, 0 or absent taken as 1.
std::uint32_t count_of(const Params& params) {
    const std::uint16_t value = params.first(0);
    return value == 0 ? 1u : value;
}

// A position from CUP: the group's first value, 0 taken as 1, made zero-based; 0 without it.
std::uint32_t position_of(const Params& params, std::size_t group) {
    if (group >= params.size()) {
        return 0;
    }
    const std::uint16_t value = params.first(group);
    return value == 0 ? 0u : value - 1u;
}

// Cells are written as whole 8-byte words: field by field, the compiler splits and spills the
// 7 bytes of a cell and printing or erasing becomes several times slower. The layout below is
// what the word encodes.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(TerminalCell) == 8 && offsetof(TerminalCell, ch) == 0 &&
              offsetof(TerminalCell, fg) == 4 && offsetof(TerminalCell, bold) == 6 &&
              offsetof(TerminalColor, kind) == 0 && offsetof(TerminalColor, index) == 1);

// The cell as a word, without its character.
std::uint64_t cell_bits(const TerminalCell& pen) {
    return (std::uint64_t{static_cast<std::uint8_t>(pen.fg.kind)} << 32) |
           (std::uint64_t{pen.fg.index} << 40) | (std::uint64_t{pen.bold} << 48);
}

void store_cell(TerminalCell* cell, std::uint64_t bits) {
    std::memcpy(static_cast<void*>(cell), &bits, sizeof bits);
}

} // namespace

struct Terminal::Actions {
    Terminal& terminal;

    void print(char32_t c) { terminal.print(c); }
    void print_ascii(std::span<const std::uint8_t> text) { terminal.print_ascii(text); }
    void execute(std::uint8_t code) { terminal.execute(code); }
    void csi_dispatch(const Params& params, std::span<const std::uint8_t>, bool, std::uint8_t final_byte) {
        // The intermediates and the ignore flag are deliberately not consulted: a private
        // sequence with a known final acts like the plain one, and an overflowed one acts on
        // the parameters that were kept.
        terminal.csi_dispatch(params, final_byte);
    }
    // Escape sequences, window titles and device-control strings have no effect here.
    void esc_dispatch(std::span<const std::uint8_t>, bool, std::uint8_t) {}
    void osc_dispatch(std::span<const std::uint8_t>, bool) {}
    void hook(const Params&, std::span<const std::uint8_t>, bool, std::uint8_t) {}
    void put(char32_t) {}
    void unhook() {}
};

Terminal::Terminal(std::uint16_t cols, std::uint16_t rows)
    : m_cols(std::max<std::uint16_t>(cols, 1)), m_rows(std::max<std::uint16_t>(rows, 1)),
      m_cells(std::size_t{m_cols} * m_rows, TerminalCell::blank()),
      m_blank_row(m_cols, TerminalCell::blank()) {}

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
    std::size_t physical = m_top + row;
    if (physical >= m_rows) {
        physical -= m_rows;
    }
    return {m_cells.data() + physical * m_cols, m_cols};
}

TerminalCell* Terminal::row_data(std::size_t row) {
    std::size_t physical = m_top + row;
    if (physical >= m_rows) {
        physical -= m_rows;
    }
    return m_cells.data() + physical * m_cols;
}

void Terminal::print(char32_t c) {
    if (m_x >= m_cols) {
        m_x = 0;
        line_feed();
    }
    TerminalCell& cell = row_data(m_y)[m_x];
    cell.ch = c;
    cell.fg = m_pen.fg;
    cell.bold = m_pen.bold;
    ++m_x;
}

void Terminal::print_ascii(std::span<const std::uint8_t> text) {
    const std::uint8_t* next = text.data();
    std::size_t left = text.size();
    while (left != 0) {
        if (m_x >= m_cols) {
            m_x = 0;
            line_feed();
        }
        // Fill as much of the cursor's row as the run covers in one go.
        const std::size_t fit = std::min<std::size_t>(left, m_cols - m_x);
        TerminalCell* cell = row_data(m_y) + m_x;
        const std::uint64_t pen = cell_bits(m_pen);
        for (std::size_t i = 0; i < fit; ++i) {
            store_cell(cell + i, pen | next[i]);
        }
        m_x = static_cast<std::uint16_t>(m_x + fit);
        next += fit;
        left -= fit;
    }
}

void Terminal::execute(std::uint8_t code) {
    switch (code) {
    case 0x08: // BS
        if (m_x > 0) {
            --m_x;
        }
        break;
    case 0x09: { // HT: fixed tab stops every 8 columns, never past the last column
        const std::uint32_t next = (m_x / kTabWidth) * kTabWidth + kTabWidth;
        m_x = static_cast<std::uint16_t>(std::min<std::uint32_t>(next, m_cols - 1u));
        break;
    }
    case 0x0A: // LF
    case 0x0B: // VT
    case 0x0C: // FF
        line_feed();
        break;
    case 0x0D: // CR
        m_x = 0;
        break;
    default: // BEL, SO, SI, C1 controls and the rest have no effect
        break;
    }
}

void Terminal::line_feed() {
    if (m_y + 1 < m_rows) {
        ++m_y;
        return;
    }
    // Scroll: the top row is lost and reappears, blank, as the new bottom row.
    blank(0, 0);
    m_top = static_cast<std::uint16_t>(m_top + 1 == m_rows ? 0 : m_top + 1);
}

void Terminal::blank(std::size_t row, std::size_t from_col) {
    if (from_col >= m_cols) {
        return;
    }
    // Copying from a ready blank row runs at memcpy speed, several times faster than
    // writing blank cells one by one; full-screen programs clear often.
    std::memcpy(static_cast<void*>(row_data(row) + from_col), m_blank_row.data(),
                (m_cols - from_col) * sizeof(TerminalCell));
}

void Terminal::csi_dispatch(const Params& params, std::uint8_t final_byte) {
    const std::uint32_t n = count_of(params);
    const std::uint32_t last_col = m_cols - 1u;
    const std::uint32_t last_row = m_rows - 1u;
    switch (final_byte) {
    case 'A':
        m_y = static_cast<std::uint16_t>(m_y > n ? m_y - n : 0);
        break;
    case 'B':
        m_y = static_cast<std::uint16_t>(std::min<std::uint32_t>(m_y + n, last_row));
        break;
    case 'C':
        m_x = static_cast<std::uint16_t>(std::min<std::uint32_t>(m_x + n, last_col));
        break;
    case 'D':
        m_x = static_cast<std::uint16_t>(m_x > n ? m_x - n : 0);
        break;
    case 'G':
        m_x = static_cast<std::uint16_t>(std::min<std::uint32_t>(n - 1, last_col));
        break;
    case 'H':
    case 'f':
        move_to(params);
        break;
    case 'J':
        erase_in_display(params.first(0));
        break;
    case 'K':
        erase_in_line(params.first(0));
        break;
    case 'm':
        select_graphic_rendition(params);
        break;
    default: // everything else, E, F and I included, has no effect
        break;
    }
}

void Terminal::move_to(const Params& params) {
    m_y = static_cast<std::uint16_t>(std::min<std::uint32_t>(position_of(params, 0), m_rows - 1u));
    m_x = static_cast<std::uint16_t>(std::min<std::uint32_t>(position_of(params, 1), m_cols - 1u));
}

void Terminal::erase_in_display(std::uint16_t mode) {
    if (mode == 2 || mode == 3) {
        for (std::size_t row = 0; row < m_rows; ++row) {
            blank(row, 0);
        }
        return;
    }
    // Every other mode erases only the rest of the cursor's row.
    blank(m_y, m_x);
}

void Terminal::erase_in_line(std::uint16_t mode) {
    blank(m_y, mode == 2 ? 0 : m_x);
}

void Terminal::select_graphic_rendition(const Params& params) {
    if (params.empty()) {
        m_pen = TerminalCell::blank();
        return;
    }
    // Each group acts on its own through its first value; nothing consumes the groups after it.
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::uint16_t value = params.first(i);
        if (value == 0) {
            m_pen.fg = TerminalColor::default_color();
            m_pen.bold = false;
        } else if (value == 1) {
            m_pen.bold = true;
        } else if (value == 22) {
            m_pen.bold = false;
        } else if (value >= 30 && value <= 37) {
            m_pen.fg = TerminalColor::indexed(static_cast<std::uint8_t>(value - 30));
        } else if (value == 39) {
            m_pen.fg = TerminalColor::default_color();
        } else if (value >= 90 && value <= 97) {
            m_pen.fg = TerminalColor::indexed(static_cast<std::uint8_t>(value - 82));
        }
    }
}

} // namespace remote::vt
