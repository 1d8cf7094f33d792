#pragma once

#include "app/RowMetrics.h"
#include "app/pages/PageContext.h"

namespace remote::app {

/// What painting the list found out about its own geometry.
struct ListLayout {
    /// How far the rows can scroll: their height beyond the viewport, at least 0.
    double scroll_max = 0.0;
    /// The scroll offset the rows were painted at, clamped into [0, scroll_max].
    double scroll = 0.0;
    /// Where the rows are painted (and clipped): from below the search field to the bottom.
    pemu_ui::Rect viewport;
    /// The row sizes painted with, at the text renderer's scale.
    RowMetrics metrics;
};

/// The List page: the title with the counts, "+ New connection", the search field and one
/// card per saved connection in list order, scrolled inside a clipped viewport; or, when no
/// row is shown, the empty state that says why.
ListLayout paint_list_page(const AppView& view, PaintContext& ctx, TextFields& fields);

} // namespace remote::app
