#pragma once

// Readable and JSON views of a terminal's screen, for diagnosing what output does to a screen.

#include <string>

#include "vt/Terminal.h"

namespace remote::vt {

/// The text a cell shows as UTF-8: its character and its combining marks; empty for the
/// continuation cell of a wide character.
[[nodiscard]] std::string cell_text(const TerminalCell& cell);

/// Row `row` as UTF-8 with trailing spaces trimmed (whatever their colour: backgrounds are not
/// shown, so a coloured space looks blank). A wide character appears once. Empty for a row that
/// does not exist.
[[nodiscard]] std::string terminal_line(const Terminal& terminal, std::size_t row);

/// Every row, trimmed, one per line, then "cursor X,Y" on a last line.
[[nodiscard]] std::string terminal_text(const Terminal& terminal);

/// One JSON object on one line:
/// {"cols":C,"rows":R,"cursor":{"x":X,"y":Y},"lines":[...],"cells":[[[text,fg,bold,bg,attrs],...],...],
///  "title":T,"alternate":A}
/// where lines are the trimmed rows; text the cell's character with its combining marks ("" for
/// the second cell of a wide character); fg and bg null for the default colour, the palette
/// index 0-255, or "#rrggbb" for a direct colour; bold a boolean; attrs a list of "dim",
/// "italic", "underline", "blink", "reverse", "invisible", "strike"; title the window title;
/// alternate true while the alternate screen is shown.
[[nodiscard]] std::string terminal_json(const Terminal& terminal);

} // namespace remote::vt
