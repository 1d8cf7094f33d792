#pragma once

// The vector scene a widget paints into. The window's paint rebuilds it from scratch every
// frame; implementations render it (Cairo into the window or a PNG) or record it (tests).

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/Geometry.h"

namespace pemu_ui {

struct RectShape {
    Rect rect;
};
struct RoundedRect {
    Rect rect;
    double radius = 0;
};
struct Circle {
    Point center;
    double radius = 0;
};
struct Line {
    Point from;
    Point to;
};
/// Straight segments through the points; closed paths join the last point to the first.
struct Path {
    std::vector<Point> points;
    bool closed = false;
};

using Shape = std::variant<RectShape, RoundedRect, Circle, Line, Path>;

/// How an image's four bytes per pixel are laid out.
enum class PixelLayout : std::uint8_t {
    Rgba8,  ///< red, green, blue, alpha (straight)
    Native, ///< the window's own: 32-bit native-endian premultiplied ARGB, drawn without converting
};

/// Pixels shared with whoever produced them (four bytes per pixel in `layout`, rows top to
/// bottom, no padding), without a copy: `owner` keeps the buffer that `rgba` points into alive
/// and unchanged. The id names this exact picture: renderers may cache their upload by id until
/// a new id arrives.
struct Image {
    std::uint64_t id = 0;
    int width = 0;
    int height = 0;
    std::shared_ptr<const void> owner;
    const std::uint8_t* rgba = nullptr; ///< the first pixel, whatever the layout
    std::size_t size = 0;               ///< bytes available at `rgba`
    PixelLayout layout = PixelLayout::Rgba8;
    /// A picture that follows another: the id of that picture (0: none) and the pixel
    /// rectangles where the two differ. Outside them the pixels are the same, so a renderer that
    /// kept its work for `base` may redo only those areas.
    std::uint64_t base = 0;
    std::shared_ptr<const std::vector<Rect>> changed;

    /// An image over a shared byte container (any contiguous container of bytes).
    template <class Container>
    static Image of(std::uint64_t id, int width, int height, std::shared_ptr<const Container> pixels,
                    PixelLayout layout = PixelLayout::Rgba8) {
        Image image{id,     width, height, pixels, pixels ? pixels->data() : nullptr, pixels ? pixels->size() : 0,
                    layout, 0,     nullptr};
        return image;
    }
};

/// How image pixels are sampled when the image is drawn.
enum class ImageFilter : std::uint8_t {
    /// Nearest when the image lands 1:1 on logical pixels (a remote screen at its own size stays
    /// pixel-exact on every display scale), smooth when it is scaled or rotated.
    Auto,
    Nearest, ///< every pixel a sharp square, at any size
    Smooth,  ///< interpolated, for scaled pictures
};

struct ImageBrush {
    Image image;
    ImageFilter filter = ImageFilter::Auto;
};

/// The filter `filter` stands for when drawing through `transform`: never Auto.
[[nodiscard]] constexpr ImageFilter resolve_filter(ImageFilter filter, const Affine& transform) {
    if (filter != ImageFilter::Auto) {
        return filter;
    }
    const bool one_to_one = transform.a == 1 && transform.d == 1 && transform.b == 0 && transform.c == 0;
    return one_to_one ? ImageFilter::Nearest : ImageFilter::Smooth;
}

using Brush = std::variant<Color, ImageBrush>;

/// Font weights the toolkit offers; the numbers are the application's weight levels.
enum class FontWeight : std::uint8_t { Regular = 0, Medium = 1, Semibold = 2, Bold = 3, Heavy = 4 };

enum class FontFamily : std::uint8_t { Sans, Monospace };

/// Upright or slanted letters; the font's italic face where it has one, otherwise its upright
/// face slanted.
enum class FontSlant : std::uint8_t { Upright, Italic };

/// How the lines of a wrapped text sit within its wrap width.
enum class TextAlign : std::uint8_t { Start, Center };

/// A run of text placed with its top-left corner at `origin`.
struct TextRun {
    std::string text;
    Point origin;
    double size = 13;
    FontWeight weight = FontWeight::Regular;
    FontFamily family = FontFamily::Sans;
    Color color;
    double wrap_width = 0;              ///< 0: no wrapping
    double ellipsis_width = 0;          ///< 0: never cut; otherwise one line cut with "…" to fit
    double text_scale = 1;              ///< the user's text size preference; multiplies `size`
    TextAlign align = TextAlign::Start; ///< for wrapped text
    FontSlant slant = FontSlant::Upright;
};

class Scene {
  public:
    virtual ~Scene() = default;

    /// Non-zero fill of `shape` transformed by `transform`.
    virtual void fill(const Shape& shape, const Brush& brush,
                      const Affine& transform = Affine::identity()) = 0;
    /// Stroke of `shape` transformed by `transform` with the default style (butt caps, miter
    /// joins) at `width`; the width is transformed with the shape, as a drawing scaled as a
    /// whole would be.
    virtual void stroke(const Shape& shape, double width, const Color& color,
                        const Affine& transform = Affine::identity()) = 0;
    /// Clips everything until the matching pop to `rect`.
    virtual void push_clip(const Rect& rect) = 0;
    virtual void pop_clip() = 0;
    /// Draws text; called by TextRenderer, which owns measuring and layout.
    virtual void text(const TextRun& run) = 0;
};

} // namespace pemu_ui
