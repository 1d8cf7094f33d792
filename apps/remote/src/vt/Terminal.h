#pragma once

// The terminal emulator behind an SSH session: bytes from the remote shell in, a fixed grid of
// character cells out.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/Result.h"
#include "vt/Parser.h"
#include "vt/TerminalCell.h"

namespace remote::vt {

/// Where the next character goes. x runs from 0 to cols inclusive: x == cols is the pending
/// wrap left by printing in the last column, and the next printed character wraps first.
struct TerminalCursor {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend bool operator==(const TerminalCursor&, const TerminalCursor&) = default;
};

/// A fixed-size screen with no scrollback: printing with wrap, line feed with scrolling, cursor
/// movement, erasing in the display and the line, a 16-colour foreground pen and bold. Escape
/// sequences it does not know, window titles and device-control strings are dropped silently;
/// it never answers the host.
///
/// Thread: one thread owns it (the UI thread in the application); it is not synchronised.
/// Copyable and movable; it allocates only when constructed. Rows that scroll off the top are
/// recycled, so feeding never allocates.
class Terminal {
  public:
    /// The most cells `create` accepts: far beyond any real screen, small enough that the
    /// grid stays a few tens of megabytes.
    static constexpr std::size_t kMaxCells = std::size_t{1} << 22;

    /// A blank grid of cols by rows cells (0 is taken as 1), the cursor at (0, 0), the pen the
    /// default colour and not bold, the parser in its ground state. Allocates cols × rows cells
    /// at once; for sizes that come from outside input use `create`.
    Terminal(std::uint16_t cols, std::uint16_t rows);

    /// Like the constructor, but refuses a grid of more than `kMaxCells` cells with an English
    /// sentence instead of committing the memory.
    [[nodiscard]] static support::Result<Terminal> create(std::uint16_t cols, std::uint16_t rows);

    /// Parses bytes from the remote side and applies them to the grid, in order. Chunk
    /// boundaries carry no meaning: an escape sequence or a UTF-8 character split across two
    /// calls acts once. Never fails: malformed input is shown as U+FFFD or dropped.
    void feed(std::span<const std::uint8_t> bytes);
    void feed(std::string_view bytes);

    /// Number of cells in every row, at least 1.
    [[nodiscard]] std::uint16_t cols() const { return m_cols; }
    /// Number of rows, at least 1.
    [[nodiscard]] std::uint16_t rows() const { return m_rows; }
    /// The cells of row `row` (0 is the top row), left to right: exactly cols() cells, or an
    /// empty span when row >= rows(). Valid until the next `feed`.
    [[nodiscard]] std::span<const TerminalCell> cells(std::size_t row) const;
    /// The cursor; y < rows(), x <= cols().
    [[nodiscard]] TerminalCursor cursor() const { return {m_x, m_y}; }
    /// The colour and weight given to the next printed character.
    [[nodiscard]] TerminalColor pen_fg() const { return m_pen.fg; }
    [[nodiscard]] bool pen_bold() const { return m_pen.bold; }

  private:
    // The parser's handler: forwards the parser's actions to the private members below.
    struct Actions;

    void print(char32_t c);
    void print_ascii(std::span<const std::uint8_t> text);
    void execute(std::uint8_t code);
    void csi_dispatch(const Params& params, std::uint8_t final_byte);
    void select_graphic_rendition(const Params& params);
    void move_to(const Params& params);
    void erase_in_display(std::uint16_t mode);
    void erase_in_line(std::uint16_t mode);
    void line_feed();
    void blank(std::size_t row, std::size_t from_col);
    [[nodiscard]] TerminalCell* row_data(std::size_t row);

    std::uint16_t m_cols;
    std::uint16_t m_rows;
    std::uint16_t m_x = 0;
    std::uint16_t m_y = 0;
    /// The physical row that shows as row 0: the grid is a ring of rows, so scrolling moves
    /// this index and blanks one row instead of moving every cell.
    std::uint16_t m_top = 0;
    /// The pen, kept as a cell so that printing copies one value.
    TerminalCell m_pen;
    std::vector<TerminalCell> m_cells;
    /// One row of blank cells, the source of every erase.
    std::vector<TerminalCell> m_blank_row;
    Parser m_parser;
};

} // namespace remote::vt
