/*
 * Paints the List page into the scene and records a clickable region and command for each control.
 * paint_list_page gets row metrics at the current text scale and paints the header (title,
 * summary, new button and search field), which sets where the list starts. It then paints one of
 * two empty states, or it lays the search-ordered connections out as equal-pitch cards inside a
 * clipped viewport. Each card adds its own select region first and then the star, Connect and Edit
 * regions that sit on top of it. The returned ListLayout carries the clamped scroll and
 * scroll_max, so the caller can keep its stored offset in range.
 */
#include "app/pages/ListPage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "actions/ConnectionOrder.h"
#include "app/TextFields.h"
#include "app/pages/ListRows.h"
#include "platform/ui/Surfaces.h"

namespace remote::app {

namespace {

using pemu_ui::FontWeight;
using pemu_ui::Point;
using pemu_ui::Rect;

// Horizontal inset used on both sides for the header texts, the search field, the new button and
// the row cards.
constexpr double kMargin = 24;
/// Below this content width the header shortens its title and button.
constexpr double kNarrowHeader = 520;
// Space between cards: the pitch is the row height plus this gap, and the last row's gap is taken
// off the scroll extent.
constexpr double kRowGap = 8;
constexpr double kCardRadius = 12;
// Left edge of the name, the chip and the stacked last-seen text, measured from the card's left
// edge; it clears the presence dot at x0+22, whose online halo reaches x0+31.
constexpr double kTextX = 44;
constexpr double kSearchHeight = 36;
constexpr auto kLabelWeight = FontWeight::Semibold;

// Reached only for a value outside the four enumerators.
pemu_ui::Color kind_color(const pemu_ui::Colors& c, actions::ConnectionKind kind) {
    switch (kind) {
    case actions::ConnectionKind::Ssh:
        return c.kind_ssh;
    case actions::ConnectionKind::Vnc:
        return c.kind_vnc;
    case actions::ConnectionKind::Rdp:
        return c.kind_rdp;
    case actions::ConnectionKind::Pemu:
        return c.kind_pemu;
    }
    return c.muted_text;
}

// Unknown falls through to the muted colour, the same as any value outside the enum.
pemu_ui::Color presence_color(const pemu_ui::Colors& c, actions::Presence presence) {
    switch (presence) {
    case actions::Presence::Online:
        return c.online;
    case actions::Presence::Offline:
        return c.offline;
    case actions::Presence::Unknown:
        break;
    }
    return c.muted_text;
}

/// A five-pointed star around `centre`: ten points alternating outer and inner radius, the
/// first straight above the centre.
pemu_ui::Path star_path(Point centre) {
    // The first point (k=0) has angle -π/2, so it lands at (cx, cy-7), straight above the centre
    // in y-down coordinates.
    constexpr double kOuter = 7;
    constexpr double kInner = 2.94;
    pemu_ui::Path path;
    path.closed = true;
    for (int k = 0; k < 10; ++k) {
        // Each step turns π/5 (36°), so the ten points make one full turn; k=1 sits at -54° on the
        // inner radius.
        const double angle = k * std::numbers::pi / 5 - std::numbers::pi / 2;
        const double radius = k % 2 == 0 ? kOuter : kInner;
        path.points.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
    }
    return path;
}

// list_top is the y where the row viewport starts, 16 below the search field.
struct Header {
    double list_top = 0;
};

Header paint_header(const AppView& view, PaintContext& ctx, TextFields& fields) {
    const auto& c = ctx.colors;
    const Rect& area = ctx.content;
    // The same narrow test picks both the short title and the short button label.
    const bool narrow = area.width() < kNarrowHeader;
    const auto title = ctx.text.draw_text_weighted(ctx.scene, narrow ? "Remote" : "Remote Machines",
                                                   {area.x0 + kMargin, area.y0 + 16}, 22, FontWeight::Bold,
                                                   c.strong_text);
    const auto summary = ctx.text.draw_text(ctx.scene, list_summary(view.connections),
                                            {area.x0 + kMargin, area.y0 + 16 + title.height + 4}, 13, c.muted_text);

    const std::string_view label = narrow ? "+ New" : "+ New connection";
    const double label_width = ctx.text.measure_weighted(label, 13, kLabelWeight).width;
    // The button is the label plus 14 padding on each side, with a floor; for example, a 100-wide
    // label in a wide header gives max(128, 150) = 150.
    const double width = std::max(label_width + 28, narrow ? 88.0 : 150.0);
    // Centres the button on the title line, not on the title plus summary block.
    const double centre_y = area.y0 + 16 + title.height / 2;
    constexpr double kButtonHeight = 32;
    paint_button(ctx, view.state,
                 Rect{area.x1 - kMargin - width, centre_y - kButtonHeight / 2, area.x1 - kMargin,
                      centre_y + kButtonHeight / 2},
                 label, pemu_ui::ButtonKind::Primary, cmd::NewConnection{});

    // The search field's top; with a 28-high title and a 16-high summary, it sits at y0 + 8 +
    // max(76, 64) = y0 + 84. The floor of 64 keeps the field from rising when the text is small.
    const double s = area.y0 + 8 + std::max(title.height + summary.height + 32, 64.0);
    paint_field(ctx, view.state, fields, kSearchField,
                Rect{area.x0 + kMargin, s, area.x1 - kMargin, s + kSearchHeight});
    return Header{s + kSearchHeight + 16};
}

// The card is painted at `row` even when it reaches past the viewport; the caller's clip cuts it.
// Stacked rows put the buttons under the texts, and wide rows put them at the right, centred
// vertically.
void paint_row(const AppView& view, PaintContext& ctx, const RowMetrics& m, bool stacked,
               const actions::ConnectionProfile& p, const Rect& row) {
    const auto& c = ctx.colors;
    const double centre_y = (row.y0 + row.y1) / 2;

    // The right-hand side is placed first: the texts on the left are cut short of it.
    const Rect action = stacked ? Rect{row.x1 - 12 - m.action_width, row.y0 + m.text_height, row.x1 - 12,
                                       row.y0 + m.text_height + m.button_height}
                                : Rect{row.x1 - 16 - m.action_width, centre_y - m.button_height / 2, row.x1 - 16,
                                       centre_y + m.button_height / 2};
    const Rect edit{action.x0 - 12 - m.edit_width, action.y0, action.x0 - 12, action.y1};
    const auto seen = ctx.text.measure(p.last_used, 12);
    // Wide rows stop their texts before the right-aligned last-seen text, which ends 16 left of
    // Edit, plus 12 more. Stacked rows have nothing beside the texts, so they run to the card's
    // inner edge.
    const double text_limit = stacked ? row.x1 - 12 : edit.x0 - 16 - seen.width - 12;

    // 1. The card, marked when selected or under the pointer.
    pemu_ui::surface::card(ctx.scene, row, kCardRadius, c.panel);
    const bool selected = view.state.selection == p.id;
    const pemu_ui::Color outline = pemu_ui::Colors::lift(c.raised_edge, 0.35);
    if (selected) {
        // The corner radius is capped at half the height, so a short card still gets a valid
        // rounded shape.
        ctx.scene.fill(pemu_ui::RoundedRect{row, std::min(row.height() / 2, kCardRadius)}, c.raised_edge);
        pemu_ui::surface::edge_outline(ctx.scene, row, kCardRadius, outline);
    } else if (ctx.hovered(row, view.state)) {
        pemu_ui::surface::edge_outline(ctx.scene, row, kCardRadius, outline);
    }
    // Added before the star and buttons that lie inside the card.
    ctx.regions.add(row, cmd::SelectConnection{p.id});

    // 2. Presence.
    const pemu_ui::Color dot = presence_color(c, p.presence);
    const Point dot_centre{row.x0 + 22, centre_y};
    ctx.scene.fill(pemu_ui::Circle{dot_centre, 5}, dot);
    // Only online profiles get the faint 9-radius halo around the dot.
    if (p.presence == actions::Presence::Online) {
        ctx.scene.fill(pemu_ui::Circle{dot_centre, 9}, pemu_ui::with_alpha(dot, 0.25));
    }

    // 3. Name and 4. the favourite star just after it.
    constexpr double kStarRoom = 16 + 7;
    const pemu_ui::TextStyle name_style{.size = 16,
                                        .weight = kLabelWeight,
                                        .ellipsis_width = std::max(text_limit - kStarRoom - (row.x0 + kTextX), 1.0)};
    const auto name = ctx.text.draw_styled(ctx.scene, p.name, {row.x0 + kTextX, row.y0 + 13}, name_style, c.strong_text);
    // The star follows the drawn (possibly ellipsised) name width, so it moves with the name; its
    // y is fixed relative to the card top.
    const Point star_centre{row.x0 + kTextX + name.width + 16, row.y0 + 21};
    if (p.favorite) {
        ctx.scene.fill(star_path(star_centre), c.warning);
    } else {
        ctx.scene.stroke(star_path(star_centre), 1.2, c.muted_text);
    }
    constexpr double kStarHalf = 11;
    // A 22×22 hit box around the star, larger than the star's 14-wide outline.
    ctx.regions.add(Rect{star_centre.x - kStarHalf, star_centre.y - kStarHalf, star_centre.x + kStarHalf,
                         star_centre.y + kStarHalf},
                    cmd::ToggleFavourite{p.id});

    // 5. Kind chip, target and (wide rows) group.
    const double line_top = row.y0 + m.name_block;
    const pemu_ui::Color tint = kind_color(c, p.kind);
    const std::string_view kind = actions::kind_document_text(p.kind);
    const auto kind_size = ctx.text.measure_weighted(kind, 11, kLabelWeight);
    // The chip is the label plus 8 on each side and 2 above and below.
    const Rect chip{row.x0 + kTextX, line_top, row.x0 + kTextX + kind_size.width + 16, line_top + kind_size.height + 4};
    pemu_ui::surface::pill(ctx.scene, chip, pemu_ui::with_alpha(tint, 0.18));
    ctx.text.draw_text_weighted(ctx.scene, kind, {chip.x0 + 8, chip.y0 + 2}, 11, kLabelWeight, tint);
    const double target_x = chip.x1 + 12;
    // Long targets and groups are cut with an ellipsis rather than run under the last-seen text.
    const auto target = ctx.text.draw_styled(ctx.scene, target_text(p), {target_x, line_top},
                                             {.size = 13, .ellipsis_width = std::max(text_limit - target_x, 1.0)},
                                             c.muted_text);
    // Uses the drawn target width, so after an ellipsis the group starts right after the cut text.
    const double group_x = target_x + target.width + 14;
    // The group is shown only on wide rows and only when it would start before the limit, which
    // also keeps its ellipsis width positive.
    if (!stacked && !p.group.empty() && group_x < text_limit) {
        ctx.text.draw_styled(ctx.scene, fmt::format("\u00b7 {}", p.group), {group_x, line_top + 1},
                             {.size = 12, .ellipsis_width = text_limit - group_x}, c.muted_text);
    }

    // 6. Connect, or why not.
    if (const auto blocker = connection_blocker(p)) {
        const pemu_ui::Color tone = blocker->warning ? c.warning : c.muted_text;
        ctx.scene.fill(pemu_ui::RoundedRect{action, 8}, pemu_ui::with_alpha(tone, 0.12));
        ctx.scene.stroke(pemu_ui::RoundedRect{action, 8}, 1, pemu_ui::with_alpha(tone, 0.75));
        const auto size = ctx.text.measure_weighted(blocker->label, 11.5, kLabelWeight);
        ctx.text.draw_text_weighted(ctx.scene, blocker->label,
                                    {action.x0 + (action.width() - size.width) / 2,
                                     action.y0 + (action.height() - size.height) / 2},
                                    11.5, kLabelWeight, tone);
    } else {
        paint_button(ctx, view.state, action, "Connect", pemu_ui::ButtonKind::Primary, cmd::RequestConnection{p.id});
    }

    // 7. Edit.
    paint_button(ctx, view.state, edit, "Edit", pemu_ui::ButtonKind::Secondary, cmd::EditConnection{p.id});

    // 8. Last seen.
    if (!stacked) {
        // Wide rows right-align last seen 16 left of Edit and centre it vertically in the card.
        ctx.text.draw_text(ctx.scene, p.last_used, {edit.x0 - 16 - seen.width, centre_y - seen.height / 2}, 12,
                           c.muted_text);
    } else if (row.x0 + kTextX + seen.width <= edit.x0 - 12) {
        // Stacked rows put it on the button line at the text column, only when it ends at least 12
        // before Edit; otherwise it is left out.
        ctx.text.draw_text(ctx.scene, p.last_used,
                           {row.x0 + kTextX, (action.y0 + action.y1) / 2 - seen.height / 2}, 12, c.muted_text);
    }
}

/// No saved connections: a plus in a ring, a title, a line of help and the way to add one.
void paint_no_connections(const AppView& view, PaintContext& ctx, double list_top) {
    const auto& c = ctx.colors;
    const Rect& area = ctx.content;
    const double cx = (area.x0 + area.x1) / 2;
    // The ring's top sits 30% down the space below the list top, at least 24; with list_top 100
    // and area.y1 600 this gives t = 250 and a ring centre at 286.
    const double t = list_top + std::max((area.y1 - list_top) * 0.3, 24.0);
    const Point centre{cx, t + 36};
    ctx.scene.fill(pemu_ui::Circle{centre, 36}, pemu_ui::with_alpha(c.accent, 0.12));
    ctx.scene.stroke(pemu_ui::Circle{centre, 36}, 2, pemu_ui::with_alpha(c.accent, 0.8));
    constexpr double kArm = 12;
    ctx.scene.stroke(pemu_ui::Line{{cx - kArm, centre.y}, {cx + kArm, centre.y}}, 2.6, c.accent);
    ctx.scene.stroke(pemu_ui::Line{{cx, centre.y - kArm}, {cx, centre.y + kArm}}, 2.6, c.accent);

    const std::string_view title = "No machines yet";
    const auto title_size = ctx.text.measure_weighted(title, 19, FontWeight::Bold);
    // The title's top is at t+96, which leaves 24 below the ring's bottom at t+72.
    ctx.text.draw_text_weighted(ctx.scene, title, {cx - title_size.width / 2, t + 96}, 19, FontWeight::Bold,
                                c.strong_text);
    const std::string_view help = "Add one to reach it over SSH, VNC, or the Pemu relay.";
    // Help wraps at the content width less 48, but never narrower than 120.
    const pemu_ui::TextStyle help_style{.size = 13.5, .wrap_width = std::max(area.width() - 48, 120.0)};
    const auto help_size = ctx.text.measure_styled(help, help_style);
    const double help_top = t + 96 + title_size.height + 6;
    ctx.text.draw_styled(ctx.scene, help, {cx - help_size.width / 2, help_top}, help_style, c.muted_text);

    const std::string_view label = "+ New connection";
    const double width = std::max(ctx.text.measure_weighted(label, 13, kLabelWeight).width + 32, 168.0);
    const double top = help_top + help_size.height + 16;
    paint_button(ctx, view.state, Rect{cx - width / 2, top, cx + width / 2, top + 40}, label,
                 pemu_ui::ButtonKind::Primary, cmd::NewConnection{});
}

} // namespace

// Paints the list page and returns its layout for the caller.
ListLayout paint_list_page(const AppView& view, PaintContext& ctx, TextFields& fields) {
    const Rect& area = ctx.content;
    ListLayout layout;
    // Reuses the cached metrics unless the text scale changed.
    layout.metrics = row_metrics_for(ctx.text, view.state.row_metrics);
    const Header header = paint_header(view, ctx, fields);
    // The viewport is set before the early returns, so the empty states still report it.
    layout.viewport = Rect{area.x0, header.list_top, area.x1, area.y1};

    // No saved connections at all shows the add prompt; connections that the search hides show the
    // one-line message below instead.
    if (view.connections.empty()) {
        paint_no_connections(view, ctx, header.list_top);
        return layout;
    }
    // `order` holds indices into view.connections, already filtered by the search text.
    const auto order = actions::list_order(view.connections, view.state.search);
    if (order.empty()) {
        const std::string_view text = "No machines match your search.";
        const auto size = ctx.text.measure(text, 14);
        ctx.text.draw_text(ctx.scene, text, {(area.x0 + area.x1) / 2 - size.width / 2, header.list_top + 48}, 14,
                           ctx.colors.muted_text);
        return layout;
    }

    const bool stacked = rows_stacked(ctx.text.text_scale(), area.width());
    const double height = layout.metrics.row_height(stacked);
    const double pitch = height + kRowGap;
    const double viewport_height = area.y1 - header.list_top;
    // For example, 5 rows of height 72 (pitch 80) span 400 - 8 = 392; in a 300-high viewport this
    // gives scroll_max = 92.
    layout.scroll_max = std::max(0.0, pitch * static_cast<double>(order.size()) - kRowGap - viewport_height);
    // Clamps the stored offset, so a shorter list or taller window never scrolls past the last
    // row.
    layout.scroll = std::clamp(view.state.list_scroll, 0.0, layout.scroll_max);

    // The clip keeps rows scrolled partly above the viewport from painting over the search field;
    // pop_clip after the loop must match this push.
    ctx.push_clip(layout.viewport);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const double top = header.list_top - layout.scroll + static_cast<double>(i) * pitch;
        // A row touching the viewport's edge still counts as inside it.
        if (top + height < layout.viewport.y0 || top > layout.viewport.y1) {
            continue;
        }
        paint_row(view, ctx, layout.metrics, stacked, view.connections[order[i]],
                  Rect{area.x0 + kMargin, top, area.x1 - kMargin, top + height});
    }
    ctx.pop_clip();
    return layout;
}

} // namespace remote::app
