#pragma once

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
    };
    struct Stroke {
        Shape shape;
        double width;
        Color color;
    };
    struct PushClip {
        Rect rect;
    };
    struct PopClip {};
    using Op = std::variant<Fill, Stroke, PushClip, PopClip, TextRun>;

    void fill(const Shape& shape, const Brush& brush, const Affine& transform) override {
        m_ops.emplace_back(Fill{shape, brush, transform});
    }
    void stroke(const Shape& shape, double width, const Color& color) override {
        m_ops.emplace_back(Stroke{shape, width, color});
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
