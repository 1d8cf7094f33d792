#pragma once

// Readable and JSON views of a terminal's screen, for diagnosing what output does to a screen.

#include <string>

#include "vt/Terminal.h"

namespace remote::vt {

/// Row `row` as UTF-8 with trailing spaces trimmed (whatever their colour: backgrounds are not
/// shown, so a coloured space looks blank). Empty for a row that does not exist.
[[nodiscard]] std::string terminal_line(const Terminal& terminal, std::size_t row);

/// Every row, trimmed, one per line, then "cursor X,Y" on a last line.
[[nodiscard]] std::string terminal_text(const Terminal& terminal);

/// One JSON object on one line:
/// {"cols":C,"rows":R,"cursor":{"x":X,"y":Y},"lines":[...],"cells":[[[ch,fg,bold],...],...]}
/// where lines are the trimmed rows, ch the cell's character as a string, fg null for the
/// default colour or the palette index, and bold a boolean.
[[nodiscard]] std::string terminal_json(const Terminal& terminal);

} // namespace remote::vt
