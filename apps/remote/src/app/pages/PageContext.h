#pragma once

// What a page paints from and into. A page reads the window through AppView, which offers no
// way to change anything, and paints into PaintContext: the scene, the text renderer, the
// theme, its content rectangle and the sink for its hit regions. So a page can be painted on a
// recording scene in a test and its output checked without a window.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "actions/ConnectionProfile.h"
#include "app/FormState.h"
#include "app/SampleWorkspace.h"
#include "app/SessionController.h"
#include "app/WindowState.h"
#include "app/shell/HitRegions.h"
#include "platform/ui/Button.h"
#include "platform/ui/Scene.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/Theme.h"

namespace remote::app {

class TextFields;

/// A read-only view of the window for painting.
struct AppView {
    const WindowState& state;
    const FormState& form;
    const std::vector<actions::ConnectionProfile>& connections;
    const std::vector<DiscoveredDevice>& devices;
    const SessionController& controller;

    [[nodiscard]] const actions::ConnectionProfile* find(const actions::ConnectionId& id) const;
};

struct PaintContext {
    pemu_ui::Scene& scene;
    pemu_ui::TextRenderer& text;
    const pemu_ui::Colors& colors;
    pemu_ui::Rect content;
    HitRegions& regions;

    /// Clips both what is painted and what can be clicked until the matching pop.
    void push_clip(const pemu_ui::Rect& rect) {
        scene.push_clip(rect);
        regions.push_clip(rect);
    }
    void pop_clip() {
        scene.pop_clip();
        regions.pop_clip();
    }
    [[nodiscard]] bool hovered(const pemu_ui::Rect& rect, const WindowState& state) const {
        return rect.contains(state.pointer);
    }
};

/// A toolkit button, hovered while the pointer is over it, with its region.
void paint_button(PaintContext& ctx, const WindowState& state, const pemu_ui::Rect& rect, std::string_view label,
                  pemu_ui::ButtonKind kind, UiCommand command);

/// A segmented control across `rect`, one region per segment (`commands[i]` for segment i).
void paint_segments(PaintContext& ctx, const WindowState& state, const pemu_ui::Rect& rect,
                    std::span<const std::string_view> labels, std::optional<std::size_t> selected,
                    std::span<const UiCommand> commands);

/// A text field box at `rect` with its editor inside and the FocusField region over it.
void paint_field(PaintContext& ctx, const WindowState& state, TextFields& fields, int index,
                 const pemu_ui::Rect& rect);

} // namespace remote::app
