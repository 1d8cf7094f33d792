/*
 * Paints a terminal's screen and scrollback into a rectangle, and sizes the character grid that
 * fits one. paint_terminal fills the background and clips to the area. For each view row it takes
 * cells from scrollback or the live screen through shown_row, asks the selection which columns it
 * covers and hands both to paint_row; the cursor and a bell flash follow. paint_row resolves each
 * cell's colours through paint_of, draws background stretches, then the selection, then text in
 * runs of equal style with underline and strike. terminal_shows_blink walks the same rows to tell
 * whether any visible cell blinks.
 */
#include "app/pages/TerminalView.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "support/Utf8.h"
#include "vt/TerminalPalette.h"

namespace remote::app {

namespace {

/// How much of the background dim text takes on.
constexpr double kDimMix = 0.5;
/// The tint laid over the whole terminal while the bell flashes.
constexpr double kFlashAlpha = 0.18;
/// The thickness of underline, strike-through, underline cursor and bar cursor.
constexpr double kLineThickness = 1;
// paint_cursor uses this thickness for the underline and bar cursor shapes.
constexpr double kCursorLineThickness = 2;
/// The block cursor's opacity over the cell.
constexpr double kCursorAlpha = 0.6;
/// The foreground's opacity over selected cells.
constexpr double kSelectionAlpha = 0.35;

pemu_ui::Color resolve(const pemu_ui::TerminalPalette& palette, vt::TerminalColor color,
                       const pemu_ui::Color& fallback) {
    switch (color.kind) {
    case vt::TerminalColor::Kind::Default:
        return fallback;
    case vt::TerminalColor::Kind::Rgb:
        return pemu_ui::Color::rgb8(color.red, color.green, color.blue);
    case vt::TerminalColor::Kind::Indexed:
        break;
    }
    // The 16 theme colours belong to the palette; the rest are fixed by the terminal type.
    if (const auto rgb = vt::palette_rgb(color.index)) {
        return pemu_ui::Color::rgb8(rgb->red, rgb->green, rgb->blue);
    }
    return palette.indexed[color.index];
}

pemu_ui::Color mix(const pemu_ui::Color& a, const pemu_ui::Color& b, double t) {
    // t = 0 gives a and t = 1 gives b, always opaque; with kDimMix 0.5, white text on black
    // becomes mid grey.
    return pemu_ui::Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1};
}

/// The colours a cell is drawn with once reverse and dim are applied.
struct CellPaint {
    pemu_ui::Color fg;
    pemu_ui::Color bg;
    bool default_bg = true;
};

/// The foreground a cell is drawn in: bold text in one of the eight normal colours takes its
/// bright form, as xterm does by default.
vt::TerminalColor drawn_fg(const vt::TerminalCell& cell) {
    constexpr std::uint8_t kNormalColours = 8;
    // Bold text in index 1 draws as index 9; indexes 8 and up, RGB and default colours are
    // unchanged.
    if (cell.bold && cell.fg.kind == vt::TerminalColor::Kind::Indexed && cell.fg.index < kNormalColours) {
        return vt::TerminalColor::indexed(static_cast<std::uint8_t>(cell.fg.index + kNormalColours));
    }
    return cell.fg;
}

CellPaint paint_of(const pemu_ui::TerminalPalette& palette, const vt::TerminalCell& cell) {
    // default_bg is read from the cell before reverse is applied.
    CellPaint out{resolve(palette, drawn_fg(cell), palette.foreground),
                  resolve(palette, cell.bg, palette.background), cell.bg.is_default()};
    // After a swap the background is the foreground colour, which must be painted, so default_bg
    // is cleared and paint_row fills it.
    if (cell.has(vt::attr::kReverse)) {
        std::swap(out.fg, out.bg);
        out.default_bg = false;
    }
    // Dim comes after reverse, so the text mixes toward the background actually drawn.
    if (cell.has(vt::attr::kDim)) {
        out.fg = mix(out.fg, out.bg, kDimMix);
    }
    return out;
}

/// Attributes that change how a run's text is drawn.
constexpr std::uint8_t kDrawnAttrs = vt::attr::kDim | vt::attr::kItalic | vt::attr::kUnderline |
                                     vt::attr::kBlink | vt::attr::kReverse | vt::attr::kInvisible |
                                     vt::attr::kStrike;

// Wide cells never join a run, so each wide character is drawn alone at its own column.
bool same_text_style(const vt::TerminalCell& a, const vt::TerminalCell& b) {
    return a.fg == b.fg && a.bold == b.bold && (a.attrs & kDrawnAttrs) == (b.attrs & kDrawnAttrs) &&
           a.bg == b.bg && a.width == 1 && b.width == 1;
}

/// The cells shown on view row `row`: scrollback lines first while the view is scrolled up, each
/// padded with blanks to the grid's width in `padded`.
std::span<const vt::TerminalCell> shown_row(const vt::Terminal& terminal, std::size_t scroll, std::size_t row,
                                            std::vector<vt::TerminalCell>& padded) {
    // With scroll 3, view rows 0, 1 and 2 show scrollback_line(2), (1) and (0), and row 3 shows
    // screen row 0.
    if (row >= scroll) {
        return terminal.cells(row - scroll);
    }
    const auto line = terminal.scrollback_line(scroll - 1 - row);
    // A scrollback line shorter than the grid is padded with blanks, and a longer one is cut to
    // cols(). The returned span points into padded, which the caller reuses, so it holds only
    // until the next call.
    padded.assign(line.begin(), line.end());
    padded.resize(terminal.cols(), vt::TerminalCell::blank());
    return padded;
}

/// The columns [first, second) selected on a row.
using Columns = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

void paint_row(PaintContext& ctx, const pemu_ui::TerminalPalette& palette,
               std::span<const vt::TerminalCell> cells, double left, double top, const TerminalMetrics& m,
               const Columns& selected, bool blink_hidden) {
    const double cw = m.cell_width();
    // Backgrounds first, one rectangle per stretch of equal colour, so text is never covered.
    std::size_t start = 0;
    while (start < cells.size()) {
        // Default-background stretches are not filled, leaving the background paint_terminal laid
        // down.
        const CellPaint first = paint_of(palette, cells[start]);
        std::size_t end = start + 1;
        while (end < cells.size()) {
            const CellPaint next = paint_of(palette, cells[end]);
            if (next.default_bg != first.default_bg || next.bg != first.bg) {
                break;
            }
            ++end;
        }
        if (!first.default_bg) {
            ctx.scene.fill(pemu_ui::RectShape{pemu_ui::Rect{left + cw * static_cast<double>(start), top,
                                                            left + cw * static_cast<double>(end),
                                                            top + m.cell_height()}},
                           first.bg);
        }
        start = end;
    }
    // The selection is one translucent rectangle laid over the backgrounds and beneath the text.
    if (selected) {
        ctx.scene.fill(pemu_ui::RectShape{pemu_ui::Rect{left + cw * selected->first, top,
                                                        left + cw * selected->second, top + m.cell_height()}},
                       pemu_ui::with_alpha(palette.foreground, kSelectionAlpha));
    }

    std::string run;
    start = 0;
    while (start < cells.size()) {
        const vt::TerminalCell& head = cells[start];
        if (head.is_continuation()) {
            ++start; // the half of a wide character cut by the edge shows nothing
            continue;
        }
        std::size_t end = start + 1;
        // A wide character covers two columns, cut to one when it sits in the row's last column.
        if (head.width == 2) {
            end = std::min(cells.size(), start + 2);
        } else {
            while (end < cells.size() && same_text_style(head, cells[end])) {
                ++end;
            }
        }
        run.clear();
        bool blank = true;
        // Continuation cells add no text; combining marks follow their base character, with zero
        // entries skipped.
        for (std::size_t i = start; i < end; ++i) {
            if (cells[i].is_continuation()) {
                continue;
            }
            support::append_utf8(run, cells[i].ch);
            for (const char32_t mark : cells[i].marks) {
                if (mark != 0) {
                    support::append_utf8(run, mark);
                }
            }
            blank = blank && cells[i].ch == U' ';
        }
        const CellPaint colours = paint_of(palette, head);
        const double x0 = left + cw * static_cast<double>(start);
        const double x1 = left + cw * static_cast<double>(end);
        // Invisible hides the text and its lines but not its background.
        if (!head.has(vt::attr::kInvisible)) {
            // A run of spaces shows nothing but its background and lines.
            if (!blank && !(blink_hidden && head.has(vt::attr::kBlink))) {
                pemu_ui::TextStyle style{m.font_size,
                                         head.bold ? pemu_ui::FontWeight::Bold : pemu_ui::FontWeight::Regular,
                                         pemu_ui::FontFamily::Monospace, 0, 0};
                style.slant =
                    head.has(vt::attr::kItalic) ? pemu_ui::FontSlant::Italic : pemu_ui::FontSlant::Upright;
                ctx.text.draw_styled(ctx.scene, run, {x0, top}, style, colours.fg);
            }
            if (head.has(vt::attr::kUnderline)) {
                // The underline's bottom edge sits at cursor_height; the strike-through sits at
                // 55% of it.
                const double y = top + m.cursor_height() - kLineThickness;
                ctx.scene.fill(pemu_ui::RectShape{pemu_ui::Rect{x0, y, x1, y + kLineThickness}}, colours.fg);
            }
            if (head.has(vt::attr::kStrike)) {
                const double y = top + m.cursor_height() * 0.55;
                ctx.scene.fill(pemu_ui::RectShape{pemu_ui::Rect{x0, y, x1, y + kLineThickness}}, colours.fg);
            }
        }
        start = end;
    }
}

void paint_cursor(PaintContext& ctx, const pemu_ui::TerminalPalette& palette, const vt::Terminal& terminal,
                  double left, double top0, const TerminalMetrics& m) {
    const auto cursor = terminal.cursor();
    // The cursor column is held inside the grid; a terminal with no columns uses column 0.
    const std::size_t column =
        std::min<std::size_t>(cursor.x, terminal.cols() > 0 ? terminal.cols() - 1u : 0u);
    const auto row = terminal.cells(cursor.y);
    // A cursor on a wide character covers both its columns.
    const bool wide = column < row.size() && row[column].width == 2;
    const double x = left + m.cell_width() * static_cast<double>(column);
    const double y = top0 + m.cell_height() * static_cast<double>(cursor.y);
    const double width = m.cell_width() * (wide ? 2 : 1);
    pemu_ui::Rect shape{x, y, x + width, y + m.cursor_height()};
    // Styles 3 and 4 keep a line at the bottom of the cell, 5 and 6 a bar at its left; any other
    // value keeps the full block.
    switch (terminal.modes().cursor_style) {
    case 3:
    case 4:
        shape.y0 = shape.y1 - kCursorLineThickness;
        break;
    case 5:
    case 6:
        shape.x1 = shape.x0 + kCursorLineThickness;
        break;
    default:
        break;
    }
    // At 0.6 opacity the character beneath the cursor shows through.
    ctx.scene.fill(pemu_ui::RectShape{shape}, pemu_ui::with_alpha(palette.foreground, kCursorAlpha));
}

} // namespace

bool terminal_shows_blink(const vt::Terminal& terminal, std::size_t scroll) {
    // Clamped the same way as in paint_terminal, so both walk the same rows.
    scroll = std::min(scroll, terminal.scrollback_size());
    std::vector<vt::TerminalCell> padded;
    for (std::size_t row = 0; row < terminal.rows(); ++row) {
        for (const vt::TerminalCell& cell : shown_row(terminal, scroll, row, padded)) {
            // Invisible cells are ignored because paint_row draws nothing for them; the first
            // visible blinking cell ends the search.
            if (cell.has(vt::attr::kBlink) && !cell.has(vt::attr::kInvisible)) {
                return true;
            }
        }
    }
    return false;
}

TerminalGrid terminal_grid(const pemu_ui::Rect& area, const TerminalMetrics& metrics) {
    // Example: an area 800 wide whose insets take 8, with cells 9.6 wide, gives floor(792 / 9.6) =
    // 82 columns. An area smaller than its insets, a zero cell size or NaN gives 1, and counts
    // stop at 65535.
    constexpr double kMaxSide = std::numeric_limits<std::uint16_t>::max();
    auto fit = [&](double length, double cell) {
        const double count = std::floor((length - 2 * kTerminalInset) / cell);
        return static_cast<std::uint16_t>(std::clamp(std::isfinite(count) ? count : 1.0, 1.0, kMaxSide));
    };
    return {fit(area.width(), metrics.cell_width()), fit(area.height(), metrics.cell_height())};
}

void paint_terminal(PaintContext& ctx, const vt::Terminal& terminal, const pemu_ui::Rect& area,
                    const TerminalLook& look) {
    // Always the dark palette, whatever the window's theme.
    const auto& palette = pemu_ui::TerminalPalette::dark();
    const TerminalMetrics& m = look.metrics;
    ctx.scene.fill(pemu_ui::RectShape{area}, palette.background);
    // ctx.push_clip clips hit regions as well as paint, so nothing drawn or registered spills past
    // the area.
    ctx.push_clip(area);

    const double left = area.x0 + kTerminalInset;
    const double top0 = area.y0 + kTerminalInset;
    // A scroll deeper than the scrollback is clamped, so the top row then shows the oldest line.
    const std::size_t scroll = std::min(look.scroll, terminal.scrollback_size());
    std::vector<vt::TerminalCell> padded;
    // View row r shows line screen_top_line() - scroll + r, as the selection numbers lines.
    const auto first_line =
        static_cast<std::int64_t>(terminal.screen_top_line()) - static_cast<std::int64_t>(scroll);
    for (std::size_t row = 0; row < terminal.rows(); ++row) {
        const Columns selected =
            look.selection != nullptr
                ? look.selection->columns_on(first_line + static_cast<std::int64_t>(row), terminal.cols())
                : std::nullopt;
        paint_row(ctx, palette, shown_row(terminal, scroll, row, padded), left,
                  top0 + m.cell_height() * static_cast<double>(row), m, selected, look.blink_hidden);
    }
    // The cursor is placed by screen row, so it is drawn only when the view is not scrolled up.
    if (scroll == 0 && terminal.modes().cursor_visible) {
        paint_cursor(ctx, palette, terminal, left, top0, m);
    }
    if (look.flash) {
        // The flash is laid last, over text and cursor alike.
        ctx.scene.fill(pemu_ui::RectShape{area}, pemu_ui::with_alpha(palette.foreground, kFlashAlpha));
    }
    ctx.pop_clip();
}

} // namespace remote::app
