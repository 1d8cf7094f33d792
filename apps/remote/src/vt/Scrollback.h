#pragma once

// The lines that scrolled off the top of a terminal's main screen, kept compactly: a character
// word per cell and one style per stretch of equally styled cells, instead of whole cells.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vt/TerminalCell.h"

namespace remote::vt {

/// A bounded ring of lines, newest last. A line of plain text costs about four bytes a cell
/// (a full cell costs seven times that); each change of colour or attribute adds twelve.
///
/// Thread: owned by its terminal, one thread. Pushing allocates only until the ring is full;
/// after that the oldest line's storage is reused.
class Scrollback {
  public:
    /// A ring that keeps at most `limit` lines (0: none are kept).
    explicit Scrollback(std::size_t limit) : m_limit(limit) {}

    [[nodiscard]] std::size_t size() const { return m_count; }
    [[nodiscard]] std::size_t limit() const { return m_limit; }

    /// Appends a line as the newest, dropping the oldest when the ring is full. Trailing blank
    /// cells are left out.
    void push(std::span<const TerminalCell> cells);

    /// Writes line `offset` (0 is the newest) into `out`, its trailing blank cells left out;
    /// empties `out` when there is no such line.
    void line(std::size_t offset, std::vector<TerminalCell>& out) const;

    /// Drops the `n` newest lines (all when n >= size()).
    void drop_newest(std::size_t n);
    void clear() { drop_newest(m_count); }

    /// Bytes held by the lines' storage, for measuring.
    [[nodiscard]] std::size_t storage_bytes() const;

  private:
    [[nodiscard]] std::size_t slot(std::size_t offset) const {
        return (m_first + m_count - 1 - offset) % m_lines.size();
    }

    std::size_t m_limit;
    /// Encoded lines; m_first is the oldest. Grows to m_limit entries, then wraps.
    std::vector<std::vector<std::uint32_t>> m_lines;
    std::size_t m_first = 0;
    std::size_t m_count = 0;
    /// Scratch storage of `push`, kept to save allocations.
    std::vector<std::uint32_t> m_scratch;
};

} // namespace remote::vt
