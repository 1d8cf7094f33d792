#pragma once

#include <cstddef>
#include <cstdint>

#include "app/pages/PageContext.h"
#include "vt/Terminal.h"
#include "vt/TerminalSelection.h"

namespace remote::app {

/// The terminal's cell at the default font size, in logical pixels, and where the grid starts
/// inside its area.
inline constexpr double kTerminalCellWidth = 8.4;
inline constexpr double kTerminalCellHeight = 21;
inline constexpr double kTerminalInset = 16;
inline constexpr double kTerminalFontSize = 14;

/// The sizes of the terminal's text and cells for one font size: a cell is 0.6 of the font size
/// wide and 1.5 high, the block cursor 1.2 high (the constants above at the default size).
struct TerminalMetrics {
    double font_size = kTerminalFontSize;

    [[nodiscard]] double cell_width() const { return font_size * 3 / 5; }
    [[nodiscard]] double cell_height() const { return font_size * 3 / 2; }
    [[nodiscard]] double cursor_height() const { return font_size * 6 / 5; }
};

/// How the window shows the terminal besides its cells.
struct TerminalLook {
    TerminalMetrics metrics;
    /// Scrollback lines shown above the screen: 0 shows the screen as it is; n moves the view n
    /// lines up into the scrollback (at most `scrollback_size()`), and the cursor is hidden.
    std::size_t scroll = 0;
    /// The bell's flash: the whole area is tinted for one frame or a few.
    bool flash = false;
    /// Text selected with the pointer, highlighted under its characters; none: nothing is.
    const vt::TerminalSelection* selection = nullptr;
    /// The off phase of blinking text: blinking cells show only their background and lines.
    bool blink_hidden = false;
};

/// True when a cell with the blink attribute is among the rows shown with the view moved
/// `scroll` lines up into the scrollback. Pure.
[[nodiscard]] bool terminal_shows_blink(const vt::Terminal& terminal, std::size_t scroll);

/// A grid size in cells.
struct TerminalGrid {
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    friend bool operator==(const TerminalGrid&, const TerminalGrid&) = default;
};

/// The columns and rows that fit in `area` inside the inset with cells of `metrics`; at least
/// 1 by 1, at most 65535 either way. Pure.
[[nodiscard]] TerminalGrid terminal_grid(const pemu_ui::Rect& area, const TerminalMetrics& metrics);

/// The SSH terminal over `area`: the palette's background; cell backgrounds that differ from it;
/// each row's text as one run per stretch of cells sharing colour, weight and attributes (a wide
/// character as a run of its own over its two cells); underline and strike-through as lines;
/// dim text mixed halfway into its background; italic text slanted; bold text in colours 0-7
/// shown in their bright forms 8-15 (as xterm does by default); blinking text hidden in the
/// blink's off phase; reverse swapping the colours; invisible text not drawn. Colours 0-15 come
/// from the palette's 16 theme colours, 16-255 from the xterm cube and greys, direct colours as
/// they are. Selected cells get a light tint over their background. The cursor (block, underline
/// or bar, as the program chose) is drawn only while the program shows it; one waiting to wrap
/// (in the column past the last) is drawn in the last column. UI thread.
void paint_terminal(PaintContext& ctx, const vt::Terminal& terminal, const pemu_ui::Rect& area,
                    const TerminalLook& look = {});

} // namespace remote::app
