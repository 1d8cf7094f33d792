#pragma once

#include <cstdint>
#include <unordered_map>

#include "platform/ui/Scene.h"
#include "platform/ui/TextRenderer.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace pemu_ui {

/// Converted images kept between frames, keyed by image id. A frame keeps the images it used;
/// the others are released at the start of the next frame.
class ImageCache {
public:
    ImageCache() = default;
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    /// The Cairo surface for `image` (premultiplied ARGB32), converted once per id.
    cairo_surface_t* surface_for(const Image& image);
    /// Drops the surfaces not used since the previous call.
    void end_frame();
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        cairo_surface_t* surface = nullptr;
        bool used = false;
    };
    std::unordered_map<std::uint64_t, Entry> m_entries;
};

/// Renders the scene with Cairo onto a target whose device pixels are `scale` times logical
/// pixels. UI thread only.
class CairoScene final : public Scene {
public:
    CairoScene(cairo_t* cr, double scale, TextRenderer& text, ImageCache& images);

    void fill(const Shape& shape, const Brush& brush, const Affine& transform = Affine::identity()) override;
    void stroke(const Shape& shape, double width, const Color& color,
                const Affine& transform = Affine::identity()) override;
    void push_clip(const Rect& rect) override;
    void pop_clip() override;
    void text(const TextRun& run) override;

private:
    void trace(const Shape& shape);

    cairo_t* m_cr;
    TextRenderer& m_text;
    ImageCache& m_images;
    int m_clip_depth = 0;
};

/// Converts RGBA8 (straight alpha) rows into Cairo's premultiplied native-endian ARGB32.
void rgba_to_cairo_argb(const std::uint8_t* rgba, int width, int height, std::uint8_t* out, int out_stride);

} // namespace pemu_ui
