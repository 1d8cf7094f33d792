/*
 * Mouse selection over the scrollback and the screen, addressed by absolute line numbers that
 * `numbered_line` turns into cells. `start` records an anchor in cell, word or line units, and
 * later calls to `extend` recompute the range from that anchor. `set_range` stores the range
 * together with the width, the alternate-screen flag and a hash of the selected cells. `follow`,
 * run after the terminal changes, compares those three and drops the selection once any of them
 * differs, and `text` copies the selected cells out as UTF-8.
 */
#include "vt/TerminalSelection.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "support/Utf8.h"

namespace remote::vt {

namespace {

/// ASCII characters that belong to words besides letters and digits: paths, file names,
/// addresses and options select whole with them.
constexpr std::string_view kWordPunctuation = "_-.~/+@%";

enum class CharClass : std::uint8_t { Blank, Word, Other };

// Blank is a space, NUL, no-break space or ideographic space. Any other character from U+0080 up
// counts as a word character, as do ASCII letters, digits and `kWordPunctuation`; every other
// ASCII character is Other.
CharClass class_of(char32_t c) {
    if (c == U' ' || c == 0 || c == U'\u00A0' || c == U'\u3000') {
        return CharClass::Blank;
    }
    if (c >= 0x80) {
        return CharClass::Word;
    }
    const auto ascii = static_cast<char>(c);
    if ((ascii >= 'a' && ascii <= 'z') || (ascii >= 'A' && ascii <= 'Z') || (ascii >= '0' && ascii <= '9') ||
        kWordPunctuation.find(ascii) != std::string_view::npos) {
        return CharClass::Word;
    }
    return CharClass::Other;
}

// Columns past the end of the span read as a blank cell, so a short or missing line (an empty
// span) behaves as spaces. The blank is static, so the returned reference stays valid.
const TerminalCell& cell_at(std::span<const TerminalCell> cells, std::size_t col) {
    static constexpr TerminalCell kBlank = TerminalCell::blank();
    return col < cells.size() ? cells[col] : kBlank;
}

/// The character that decides a cell's class: the second cell of a wide character has its
/// first cell's.
char32_t class_char(std::span<const TerminalCell> cells, std::size_t col) {
    if (cell_at(cells, col).is_continuation() && col > 0) {
        return cell_at(cells, col - 1).ch;
    }
    return cell_at(cells, col).ch;
}

// Other characters group only with the same character, so "==" is one word but "=(" is two, while
// blanks group with any blanks.
bool same_word(char32_t a, char32_t b) {
    const CharClass k = class_of(a);
    return k == class_of(b) && (k != CharClass::Other || a == b);
}

bool before(std::int64_t line_a, std::uint32_t col_a, std::int64_t line_b, std::uint32_t col_b) {
    return std::tie(line_a, col_a) < std::tie(line_b, col_b);
}

// Grows a half-open column range left and right from the hit cell, which is clamped into the row,
// while cells match its class. In "cd /tmp/x y" a hit on 'm' (column 5) stops at the space in
// column 2 and the one in column 9, giving columns 3 to 9. A missing line is all blanks, so it
// selects the whole row.
SelectionRange word_at(const Terminal& terminal, SelectionHit hit) {
    const std::uint32_t cols = terminal.cols();
    const auto cells = numbered_line(terminal, hit.line).value_or(std::span<const TerminalCell>());
    const std::uint32_t at = std::min(hit.cell, cols - 1);
    const char32_t c = class_char(cells, at);
    std::uint32_t from = at;
    while (from > 0 && same_word(class_char(cells, from - 1), c)) {
        --from;
    }
    std::uint32_t to = at + 1;
    while (to < cols && same_word(class_char(cells, to), c)) {
        ++to;
    }
    return {hit.line, from, hit.line, to};
}

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// FNV-1a style: the value's eight bytes are folded in one at a time, low byte first.
void mix(std::uint64_t& hash, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        hash ^= (value >> (i * 8)) & 0xFF;
        hash *= kFnvPrime;
    }
}

} // namespace

std::optional<std::span<const TerminalCell>> numbered_line(const Terminal& terminal, std::int64_t line) {
    const auto top = static_cast<std::int64_t>(terminal.screen_top_line());
    if (line >= top) {
        const auto row = static_cast<std::uint64_t>(line - top);
        if (row >= terminal.rows()) {
            return std::nullopt;
        }
        return terminal.cells(static_cast<std::size_t>(row));
    }
    const auto offset = static_cast<std::uint64_t>(top - 1 - line);
    if (offset >= terminal.scrollback_size()) {
        return std::nullopt;
    }
    return terminal.scrollback_line(static_cast<std::size_t>(offset));
}

void TerminalSelection::start(const Terminal& terminal, SelectionHit hit, SelectionUnit unit) {
    // A cell-unit start sets no range, so a click without a drag selects nothing; word and line
    // units select the clicked word or row at once and keep it as `first`.
    Anchor anchor{unit, hit, {}};
    switch (unit) {
    case SelectionUnit::Cell:
        break;
    case SelectionUnit::Word:
        anchor.first = word_at(terminal, hit);
        break;
    case SelectionUnit::Line:
        anchor.first = {hit.line, 0, hit.line, terminal.cols()};
        break;
    }
    m_anchor = anchor;
    set_range(terminal, unit == SelectionUnit::Cell ? std::nullopt : std::optional(anchor.first));
}

void TerminalSelection::extend(const Terminal& terminal, SelectionHit hit) {
    if (!m_anchor) {
        return;
    }
    const std::uint32_t cols = terminal.cols();
    switch (m_anchor->unit) {
    case SelectionUnit::Cell: {
        // A hit on a cell's right half means the boundary after that cell, so the right half of
        // cell 4 gives 5; the result never passes `cols`.
        const auto boundary = [&](SelectionHit h) {
            return std::min(h.cell + (h.right_half ? 1u : 0u), cols);
        };
        std::int64_t a_line = m_anchor->hit.line;
        std::uint32_t a_col = boundary(m_anchor->hit);
        std::int64_t b_line = hit.line;
        std::uint32_t b_col = boundary(hit);
        // The boundaries are ordered so that dragging backwards works the same as dragging
        // forwards.
        if (before(b_line, b_col, a_line, a_col)) {
            std::swap(a_line, b_line);
            std::swap(a_col, b_col);
        }
        if (a_line == b_line && a_col == b_col) {
            set_range(terminal, std::nullopt);
            return;
        }
        // A boundary inside a wide character moves outwards, so it is taken whole.
        const auto start_cells = numbered_line(terminal, a_line).value_or(std::span<const TerminalCell>());
        // If a wide character fills columns 6 and 7, a start at 7 moves back to 6 and an end at 7
        // moves on to 8.
        if (a_col < cols && a_col > 0 && cell_at(start_cells, a_col).is_continuation()) {
            --a_col;
        }
        const auto end_cells = numbered_line(terminal, b_line).value_or(std::span<const TerminalCell>());
        if (b_col < cols && cell_at(end_cells, b_col).is_continuation()) {
            ++b_col;
        }
        set_range(terminal, SelectionRange{a_line, a_col, b_line, b_col});
        return;
    }
    case SelectionUnit::Word: {
        // The range is the union of the anchor's word and the word under the pointer, so the first
        // word stays selected whichever way the drag goes.
        const SelectionRange here = word_at(terminal, hit);
        const SelectionRange& first = m_anchor->first;
        SelectionRange range = first;
        if (before(here.start_line, here.start_col, range.start_line, range.start_col)) {
            range.start_line = here.start_line;
            range.start_col = here.start_col;
        }
        if (before(range.end_line, range.end_col, here.end_line, here.end_col)) {
            range.end_line = here.end_line;
            range.end_col = here.end_col;
        }
        set_range(terminal, range);
        return;
    }
    case SelectionUnit::Line: {
        const std::int64_t from = std::min(m_anchor->hit.line, hit.line);
        const std::int64_t to = std::max(m_anchor->hit.line, hit.line);
        set_range(terminal, SelectionRange{from, 0, to, cols});
        return;
    }
    }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>>
TerminalSelection::columns_on(std::int64_t line, std::uint32_t cols) const {
    if (!m_range || line < m_range->start_line || line > m_range->end_line) {
        return std::nullopt;
    }
    const std::uint32_t from = line == m_range->start_line ? m_range->start_col : 0;
    const std::uint32_t to = std::min(line == m_range->end_line ? m_range->end_col : cols, cols);
    if (from >= to) {
        return std::nullopt;
    }
    return std::pair{from, to};
}

std::string TerminalSelection::text(const Terminal& terminal) const {
    if (!m_range) {
        return {};
    }
    const std::uint32_t cols = terminal.cols();
    std::string out;
    for (std::int64_t line = m_range->start_line; line <= m_range->end_line; ++line) {
        const auto cells = numbered_line(terminal, line);
        // If any selected line has left the scrollback, the copy is empty rather than partial.
        if (!cells) {
            return {};
        }
        // A newline separates lines even when a line adds no text, so the copy keeps its line
        // count.
        if (line != m_range->start_line) {
            out += '\n';
        }
        const auto span = columns_on(line, cols);
        if (!span) {
            continue;
        }
        // Trimming stops at this mark, so it never removes the newline or text from earlier lines.
        const std::size_t line_start = out.size();
        for (std::uint32_t col = span->first; col < span->second; ++col) {
            const TerminalCell& cell = cell_at(*cells, col);
            if (cell.is_continuation()) {
                continue;
            }
            support::append_utf8(out, cell.ch);
            for (const char32_t mark : cell.marks) {
                if (mark != 0) {
                    support::append_utf8(out, mark);
                }
            }
        }
        if (span->second == cols) {
            // What follows the text on a line is the screen's emptiness, not the program's spaces.
            while (out.size() > line_start && out.back() == ' ') {
                out.pop_back();
            }
        }
    }
    return out;
}

bool TerminalSelection::follow(const Terminal& terminal) {
    if (!m_range) {
        return false;
    }
    // A lost line makes `fingerprint` give nullopt, which never equals the stored hash, so that
    // case clears the selection too. The return value is true only when the selection was cleared.
    if (terminal.cols() != m_cols || terminal.alternate_screen() != m_alternate ||
        fingerprint(terminal) != m_fingerprint) {
        clear();
        return true;
    }
    return false;
}

// Records the state that `follow` compares; the range is dropped if one of its lines cannot be
// read.
void TerminalSelection::set_range(const Terminal& terminal, std::optional<SelectionRange> range) {
    m_range = range;
    m_cols = terminal.cols();
    m_alternate = terminal.alternate_screen();
    const auto print = fingerprint(terminal);
    if (!print) {
        m_range.reset(); // a line of it is gone already
        return;
    }
    m_fingerprint = *print;
}

std::optional<std::uint64_t> TerminalSelection::fingerprint(const Terminal& terminal) const {
    std::uint64_t hash = kFnvOffset;
    // With no range the hash is just the offset basis.
    if (!m_range) {
        return hash;
    }
    const std::uint32_t cols = terminal.cols();
    for (std::int64_t line = m_range->start_line; line <= m_range->end_line; ++line) {
        const auto cells = numbered_line(terminal, line);
        if (!cells) {
            return std::nullopt;
        }
        mix(hash, static_cast<std::uint64_t>(line));
        const auto span = columns_on(line, cols);
        if (!span) {
            continue;
        }
        for (std::uint32_t col = span->first; col < span->second; ++col) {
            const TerminalCell& cell = cell_at(*cells, col);
            // The character shifted past one byte combined with the width: 'A' of width 1 mixes
            // 0x4101. Colours and attributes are left out, so recolouring the selected text alone
            // does not clear the selection.
            mix(hash, (std::uint64_t{cell.ch} << 8) | cell.width);
            for (const char32_t mark : cell.marks) {
                mix(hash, mark);
            }
        }
    }
    return hash;
}

} // namespace remote::vt
