#pragma once

#include "app/pages/PageContext.h"

namespace remote::app {

/// What painting the list found out about its own geometry.
struct ListLayout {
    /// How far the rows can scroll: their height beyond the viewport, at least 0.
    double scroll_max = 0.0;
    pemu_ui::Rect viewport;
};

/// The List page: the title, "+ New connection", the search box and one row per saved
/// connection in list order, scrolled inside a clipped viewport.
ListLayout paint_list_page(const AppView& view, PaintContext& ctx, TextFields& fields);

} // namespace remote::app
