/*
 * Holds the painting helpers shared by the pages, plus AppView's lookup by id. Each helper paints
 * a control from the shared context and then registers its rect in ctx.regions with the command a
 * click triggers, so the page code only supplies geometry and commands.
 */
#include "app/pages/PageContext.h"

#include <algorithm>

#include "app/TextFields.h"
#include "platform/ui/Surfaces.h"
#include "platform/ui/ToggleGroup.h"

namespace remote::app {

// A linear search that returns the first profile with the id, or null; the pointer refers into
// `connections`.
const actions::ConnectionProfile* AppView::find(const actions::ConnectionId& id) const {
    auto it = std::find_if(connections.begin(), connections.end(), [&](const auto& p) { return p.id == id; });
    return it == connections.end() ? nullptr : &*it;
}

void paint_button(PaintContext& ctx, const WindowState& state, const pemu_ui::Rect& rect, std::string_view label,
                  pemu_ui::ButtonKind kind, UiCommand command) {
    pemu_ui::Button::paint(ctx.scene, ctx.text, rect, label,
                           pemu_ui::ButtonLook{.kind = kind, .hovered = ctx.hovered(rect, state)});
    ctx.regions.add(rect, std::move(command));
}

void paint_segments(PaintContext& ctx, const WindowState& state, const pemu_ui::Rect& rect,
                    std::span<const std::string_view> labels, std::optional<std::size_t> selected,
                    std::span<const UiCommand> commands) {
    // The hovered segment comes from the pointer position, computed with the same geometry used
    // for the hit cells below.
    const auto hovered = pemu_ui::ToggleGroup::segment_at(rect, labels.size(), state.pointer);
    pemu_ui::ToggleGroup::paint(ctx.scene, ctx.text, rect, labels,
                                pemu_ui::ToggleGroupLook{.selected = selected, .hovered = hovered});
    const auto cells = pemu_ui::ToggleGroup::segments(rect, labels.size());
    // Stops at the shorter of cells and commands, so labels without a command get no region.
    for (std::size_t i = 0; i < cells.size() && i < commands.size(); ++i) {
        ctx.regions.add(cells[i], commands[i]);
    }
}

void paint_field(PaintContext& ctx, const WindowState& state, TextFields& fields, int index,
                 const pemu_ui::Rect& rect) {
    constexpr double kRadius = 8;
    constexpr double kInset = 12;
    pemu_ui::surface::card(ctx.scene, rect, kRadius, ctx.colors.window_background);
    if (state.focused_field == index) {
        ctx.scene.stroke(pemu_ui::RoundedRect{rect, std::min(rect.height() / 2, kRadius)}, 2, ctx.colors.focus);
    }
    auto& input = fields.field(index);
    // The text is inset 12 on each side and keeps the field's full height.
    input.apply_layout_external(pemu_ui::Rect{rect.x0 + kInset, rect.y0, rect.x1 - kInset, rect.y1});
    input.draw(ctx.scene, ctx.text);
    ctx.regions.add(rect, cmd::FocusField{index});
}

} // namespace remote::app
