#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/ui/Event.h"

namespace pemu_ui {

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

/// A rectangle (x0, y0, x1, y1) in logical pixels; x1 and y1 are exclusive.
struct Rect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;

    [[nodiscard]] double width() const { return x1 - x0; }
    [[nodiscard]] double height() const { return y1 - y0; }
    [[nodiscard]] bool contains(Point p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

/// A colour as four floats in 0..1 (straight, not premultiplied, alpha).
struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    /// From 8-bit sRGB channels.
    static constexpr Color rgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
        return Color{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
    }
    friend bool operator==(const Color&, const Color&) = default;
};

/// A 2D affine transform: x' = a*x + c*y + e, y' = b*x + d*y + f.
struct Affine {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double e = 0;
    double f = 0;

    static constexpr Affine identity() { return {}; }
    static constexpr Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static constexpr Affine scale(double s) { return {s, 0, 0, s, 0, 0}; }
    /// Scale first, then translate.
    static constexpr Affine scale_translate(double s, double x, double y) { return {s, 0, 0, s, x, y}; }
    friend bool operator==(const Affine&, const Affine&) = default;
};

} // namespace pemu_ui
