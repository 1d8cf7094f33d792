#pragma once

// Text the user selects on a terminal with the pointer: cells dragged over, words, whole lines,
// on the screen and in the scrollback.

#include <cstdint>
#include <optional>
#include <string>

#include "vt/Terminal.h"

namespace remote::vt {

/// Where the pointer is on the terminal: a line numbered as `Terminal::screen_top_line` counts
/// (screen and scrollback alike), the cell under the pointer, and whether the pointer is on its
/// right half (a drag boundary then falls after the cell).
struct SelectionHit {
    std::int64_t line = 0;
    std::uint32_t cell = 0;
    bool right_half = false;
};

/// What a press selects: single clicks drag over cells, double clicks words, triple clicks lines.
enum class SelectionUnit : std::uint8_t { Cell, Word, Line };

/// The selected stretch: every cell from `start` up to, not including, `end`, in reading order.
/// An end column equal to the terminal's width takes the whole of its line.
struct SelectionRange {
    std::int64_t start_line = 0;
    std::uint32_t start_col = 0;
    std::int64_t end_line = 0;
    std::uint32_t end_col = 0;
    friend bool operator==(const SelectionRange&, const SelectionRange&) = default;
};

/// One selection on one terminal: started by a press, extended by the drag, read as text, and
/// dropped when the terminal's output changes what it covers. A wide character is selected
/// whole or not at all. Words are runs of letters, digits, characters beyond ASCII and
/// "_-.~/+@%" (so that paths and addresses select whole), runs of blanks, or runs of one other
/// character. UI thread (any single thread); not synchronised.
class TerminalSelection {
  public:
    /// Starts a selection at `hit`: empty for `Cell` until the drag moves past a boundary, the
    /// word or the line under the pointer otherwise.
    void start(const Terminal& terminal, SelectionHit hit, SelectionUnit unit);
    /// Moves the selection's free end to `hit`, keeping the start (whole words and lines stay
    /// whole). Does nothing without a started selection.
    void extend(const Terminal& terminal, SelectionHit hit);
    void clear() {
        m_anchor.reset();
        m_range.reset();
    }

    /// The selected stretch; none when nothing is selected (or the selection is empty).
    [[nodiscard]] const std::optional<SelectionRange>& range() const { return m_range; }
    /// The columns [first, second) selected on `line` of a terminal `cols` wide; none when the
    /// line has none selected.
    [[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> columns_on(std::int64_t line,
                                                                                    std::uint32_t cols) const;
    /// The selected text as UTF-8: lines joined by "\n", blanks at the end of each line left
    /// out where the selection runs to its end, the second cell of a wide character skipped,
    /// combining marks kept. Empty when nothing is selected or its lines are gone.
    [[nodiscard]] std::string text(const Terminal& terminal) const;

    /// Checks the selection against the terminal after output or a resize: it is dropped when
    /// any selected cell changed, a selected line left the scrollback, the width changed or the
    /// other screen is shown (as xterm drops a selection that output writes over). Scrolling
    /// alone keeps it, on the same text. True when it was dropped.
    bool follow(const Terminal& terminal);

  private:
    struct Anchor {
        SelectionUnit unit = SelectionUnit::Cell;
        SelectionHit hit;
        /// The word or line first selected, which the drag never shrinks.
        SelectionRange first;
    };
    void set_range(const Terminal& terminal, std::optional<SelectionRange> range);
    [[nodiscard]] std::optional<std::uint64_t> fingerprint(const Terminal& terminal) const;

    std::optional<Anchor> m_anchor;
    std::optional<SelectionRange> m_range;
    std::uint64_t m_fingerprint = 0;
    std::uint16_t m_cols = 0;
    bool m_alternate = false;
};

/// The cells of line `line` (numbered as `Terminal::screen_top_line` counts), or none when it
/// is not on the screen and no longer (or not yet) in the scrollback. A scrollback line comes
/// without its trailing blank cells. Valid until the terminal changes.
[[nodiscard]] std::optional<std::span<const TerminalCell>> numbered_line(const Terminal& terminal,
                                                                         std::int64_t line);

} // namespace remote::vt
