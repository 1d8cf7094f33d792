#pragma once

#include "app/pages/PageContext.h"
#include "vt/Terminal.h"

namespace remote::app {

/// The terminal's fixed cell, in logical pixels, and where the grid starts inside its area.
inline constexpr double kTerminalCellWidth = 8.4;
inline constexpr double kTerminalCellHeight = 21;
inline constexpr double kTerminalInset = 16;
inline constexpr double kTerminalFontSize = 14;

/// The SSH terminal over `area`: the palette's background, each row drawn as one text per run
/// of cells sharing colour and weight, and the cursor as a translucent block. A cursor waiting
/// to wrap (in the column past the last) is drawn in the last column.
void paint_terminal(PaintContext& ctx, const vt::Terminal& terminal, const pemu_ui::Rect& area);

} // namespace remote::app
