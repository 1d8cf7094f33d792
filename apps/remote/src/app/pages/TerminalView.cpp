#include "app/pages/TerminalView.h"

#include <algorithm>
#include <string>

#include "support/Utf8.h"

namespace remote::app {

namespace {

pemu_ui::Color cell_colour(const pemu_ui::TerminalPalette& palette, vt::TerminalColor fg) {
    if (fg.is_default()) {
        return palette.foreground;
    }
    return palette.indexed[std::min<std::size_t>(fg.index, 15)];
}

bool same_style(const vt::TerminalCell& a, const vt::TerminalCell& b) { return a.fg == b.fg && a.bold == b.bold; }

} // namespace

void paint_terminal(PaintContext& ctx, const vt::Terminal& terminal, const pemu_ui::Rect& area) {
    const auto& palette = pemu_ui::TerminalPalette::dark();
    ctx.scene.fill(pemu_ui::RectShape{area}, palette.background);
    ctx.push_clip(area);

    const double left = area.x0 + kTerminalInset;
    std::string run;
    for (std::size_t row = 0; row < terminal.rows(); ++row) {
        const auto cells = terminal.cells(row);
        const double top = area.y0 + kTerminalInset + kTerminalCellHeight * static_cast<double>(row);
        std::size_t start = 0;
        while (start < cells.size()) {
            std::size_t end = start + 1;
            while (end < cells.size() && same_style(cells[start], cells[end])) {
                ++end;
            }
            run.clear();
            bool blank = true;
            for (std::size_t i = start; i < end; ++i) {
                support::append_utf8(run, cells[i].ch);
                blank = blank && cells[i].ch == U' ';
            }
            // A run of spaces shows nothing: backgrounds are not painted.
            if (!blank) {
                ctx.text.draw_text_weighted(
                    ctx.scene, run, {left + kTerminalCellWidth * static_cast<double>(start), top}, kTerminalFontSize,
                    cells[start].bold ? pemu_ui::FontWeight::Bold : pemu_ui::FontWeight::Regular,
                    cell_colour(palette, cells[start].fg), 0, pemu_ui::FontFamily::Monospace);
            }
            start = end;
        }
    }

    const auto cursor = terminal.cursor();
    const std::size_t column = std::min<std::size_t>(cursor.x, terminal.cols() > 0 ? terminal.cols() - 1u : 0u);
    const double x = left + kTerminalCellWidth * static_cast<double>(column);
    const double y = area.y0 + kTerminalInset + kTerminalCellHeight * static_cast<double>(cursor.y);
    ctx.scene.fill(pemu_ui::RectShape{pemu_ui::Rect{x, y, x + kTerminalCellWidth, y + 16.8}},
                   pemu_ui::with_alpha(palette.foreground, 0.6));
    ctx.pop_clip();
}

} // namespace remote::app
