#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "platform/ui/Scene.h"

namespace pemu_ui {

/// A scene that keeps what was painted, for tests that assert geometry, colours and texts.
class RecordingScene final : public Scene {
public:
    struct Fill {
        Shape shape;
        Brush brush;
        Affine transform;
        /// For image brushes, the filter the draw resolved to (never Auto); none for colours.
        std::optional<ImageFilter> filter;
    };
    struct Stroke {
        Shape shape;
        double width;
        Color color;
        Affine transform;
    };
    struct PushClip {
        Rect rect;
    };
    struct PopClip {};
    using Op = std::variant<Fill, Stroke, PushClip, PopClip, TextRun>;

    void fill(const Shape& shape, const Brush& brush, const Affine& transform = Affine::identity()) override {
        std::optional<ImageFilter> filter;
        if (const auto* image = std::get_if<ImageBrush>(&brush)) {
            filter = resolve_filter(image->filter, transform);
        }
        m_ops.emplace_back(Fill{shape, brush, transform, filter});
    }
    void stroke(const Shape& shape, double width, const Color& color,
                const Affine& transform = Affine::identity()) override {
        m_ops.emplace_back(Stroke{shape, width, color, transform});
    }
    void push_clip(const Rect& rect) override { m_ops.emplace_back(PushClip{rect}); }
    void pop_clip() override { m_ops.emplace_back(PopClip{}); }
    void text(const TextRun& run) override { m_ops.emplace_back(run); }

    [[nodiscard]] const std::vector<Op>& ops() const { return m_ops; }
    /// The texts drawn, in order.
    [[nodiscard]] std::vector<TextRun> texts() const {
        std::vector<TextRun> out;
        for (const auto& op : m_ops) {
            if (const auto* run = std::get_if<TextRun>(&op)) {
                out.push_back(*run);
            }
        }
        return out;
    }

private:
    std::vector<Op> m_ops;
};

} // namespace pemu_ui
