#include "app/pages/ListPage.h"

#include <algorithm>

#include <fmt/format.h>

#include "actions/ConnectionOrder.h"
#include "app/TextFields.h"
#include "platform/ui/Surfaces.h"

namespace remote::app {

namespace {

constexpr double kMargin = 24;
constexpr double kTitleSize = 22;
constexpr double kSearchTop = 64;
constexpr double kSearchHeight = 40;
constexpr double kViewportTop = 120;
constexpr double kRowHeight = 64;
constexpr double kRowPitch = 72;
constexpr double kButtonHeight = 32;

void paint_row(const AppView& view, PaintContext& ctx, const actions::ConnectionProfile& p, const pemu_ui::Rect& row) {
    const auto& c = ctx.colors;
    const bool selected = view.state.selection == p.id;
    pemu_ui::surface::card(ctx.scene, row, 10, selected ? c.raised_edge : c.panel);
    ctx.regions.add(row, cmd::SelectConnection{p.id});

    const pemu_ui::Color dot = p.presence == actions::Presence::Online    ? c.online
                               : p.presence == actions::Presence::Offline ? c.offline
                                                                          : c.muted_text;
    ctx.scene.fill(pemu_ui::Circle{{row.x0 + 18, row.y0 + 22}, 4}, dot);
    const double right_edge = row.x1 - 12;
    const pemu_ui::Rect edit{right_edge - 64, row.y0 + 16, right_edge, row.y0 + 16 + kButtonHeight};
    const pemu_ui::Rect connect{edit.x0 - 8 - 96, edit.y0, edit.x0 - 8, edit.y1};
    const pemu_ui::Rect star{connect.x0 - 8 - 32, edit.y0, connect.x0 - 8, edit.y1};
    const double text_width = std::max(0.0, star.x0 - (row.x0 + 32) - 8);

    pemu_ui::TextStyle name_style{.size = 15, .weight = pemu_ui::FontWeight::Semibold, .ellipsis_width = text_width};
    ctx.text.draw_styled(ctx.scene, actions::profile_title(p), {row.x0 + 32, row.y0 + 12}, name_style, c.strong_text);
    const std::string port = p.port != 0 ? fmt::format(":{}", p.port) : std::string();
    const std::string detail =
        fmt::format("{}  \u00b7  {}{}  \u00b7  {}", actions::kind_document_text(p.kind), p.host, port, p.last_used);
    pemu_ui::TextStyle detail_style{.size = 12, .ellipsis_width = text_width};
    ctx.text.draw_styled(ctx.scene, detail, {row.x0 + 32, row.y0 + 36}, detail_style, c.muted_text);

    const auto star_size = ctx.text.measure(p.favorite ? "\u2605" : "\u2606", 18);
    ctx.text.draw_text(ctx.scene, p.favorite ? "\u2605" : "\u2606",
                       {star.x0 + (star.width() - star_size.width) / 2, star.y0 + (star.height() - star_size.height) / 2},
                       18, p.favorite ? c.warning : c.muted_text);
    ctx.regions.add(star, cmd::ToggleFavourite{p.id});
    paint_button(ctx, view.state, connect, "Connect", pemu_ui::ButtonKind::Primary, cmd::RequestConnection{p.id});
    paint_button(ctx, view.state, edit, "Edit", pemu_ui::ButtonKind::Secondary, cmd::EditConnection{p.id});
}

} // namespace

ListLayout paint_list_page(const AppView& view, PaintContext& ctx, TextFields& fields) {
    const auto& c = ctx.colors;
    const auto& area = ctx.content;
    const double x0 = area.x0 + kMargin;
    const double x1 = area.x1 - kMargin;
    ctx.text.draw_text_weighted(ctx.scene, view.state.narrow ? "Remote" : "Remote Machines", {x0, area.y0 + 16},
                                kTitleSize, pemu_ui::FontWeight::Bold, c.strong_text);
    paint_button(ctx, view.state, pemu_ui::Rect{x1 - 156, area.y0 + 14, x1, area.y0 + 14 + 36}, "+ New connection",
                 pemu_ui::ButtonKind::Primary, cmd::NewConnection{});
    paint_field(ctx, view.state, fields, kSearchField,
                pemu_ui::Rect{x0, area.y0 + kSearchTop, x1, area.y0 + kSearchTop + kSearchHeight});

    ListLayout layout;
    layout.viewport = pemu_ui::Rect{area.x0, area.y0 + kViewportTop, area.x1, area.y1};
    const auto order = actions::list_order(view.connections, view.state.search);
    if (order.empty()) {
        const char* empty = view.connections.empty() ? "No saved connections yet." : "No machines match the search.";
        ctx.text.draw_text(ctx.scene, empty, {x0, layout.viewport.y0 + 8}, 13, c.muted_text);
        return layout;
    }
    const double rows_height = 8 + static_cast<double>(order.size()) * kRowPitch;
    layout.scroll_max = std::max(0.0, rows_height - layout.viewport.height());
    const double scroll = std::clamp(view.state.list_scroll, 0.0, layout.scroll_max);

    ctx.push_clip(layout.viewport);
    double y = layout.viewport.y0 + 8 - scroll;
    for (std::size_t index : order) {
        if (y + kRowHeight > layout.viewport.y0 && y < layout.viewport.y1) {
            paint_row(view, ctx, view.connections[index], pemu_ui::Rect{x0, y, x1, y + kRowHeight});
        }
        y += kRowPitch;
    }
    ctx.pop_clip();
    return layout;
}

} // namespace remote::app
