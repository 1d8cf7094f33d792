#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Scene.h"
#include "platform/ui/TextRenderer.h"

namespace pemu_ui {

struct ToggleGroupLook {
    std::optional<std::size_t> selected; ///< none: no segment is selected
    std::optional<std::size_t> hovered;  ///< the segment under the pointer
    double radius = 8;
    double label_size = 13;
};

/// A segmented control: equal segments side by side in one rounded frame, at most one of them
/// selected. Stateless like Button: the owner keeps the selection and the hit regions (one per
/// `segments` rectangle). UI thread only.
class ToggleGroup {
public:
    static void paint(Scene& scene, TextRenderer& text, const Rect& rect, std::span<const std::string_view> labels,
                      const ToggleGroupLook& look);

    /// The rectangles of `count` equal segments across `rect`, left to right.
    static std::vector<Rect> segments(const Rect& rect, std::size_t count);
    /// The segment under `point`, if any.
    static std::optional<std::size_t> segment_at(const Rect& rect, std::size_t count, Point point);

    /// The gap between the frame and the selected segment's tile.
    static constexpr double kInset = 3;
};

} // namespace pemu_ui
