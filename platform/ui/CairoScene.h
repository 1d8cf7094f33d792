#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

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

    /// The Cairo surface for `image` (premultiplied ARGB32), converted once per id; an image in
    /// the native layout is drawn from its own pixels, which the entry keeps alive. A native
    /// image that follows one held here takes over that one's scaled copy (see scaled_for) and
    /// replaces it.
    cairo_surface_t* surface_for(const Image& image);
    /// The image scaled to `width` by `height` device pixels, kept with its source until the
    /// image or the size changes, so a picture shown scaled is resampled once, not every frame.
    /// A copy taken over from the picture before is resampled only where the two differ.
    cairo_surface_t* scaled_for(const Image& image, int width, int height);
    /// Drops the surfaces not used since the previous call.
    void end_frame();
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        cairo_surface_t* surface = nullptr;
        bool used = false;
        cairo_surface_t* scaled = nullptr;
        /// For a native image: the image itself, whose owner keeps the pixels the surface
        /// reads; such a surface is the image's, never a spare.
        std::optional<Image> borrowed;
        /// Source rectangles where `scaled` still shows the picture before this one.
        std::vector<Rect> stale;
    };
    /// Frees an entry's surfaces (a borrowed one is destroyed, the others kept as spares).
    void release(Entry& entry);
    /// Resamples `rects` of `source` into `scaled` only.
    static void rescale_parts(cairo_surface_t* source, cairo_surface_t* scaled, int source_width,
                              int source_height, const std::vector<Rect>& rects);
    /// A surface of the size asked for from the spares, or a new one; nullptr on failure.
    cairo_surface_t* take_surface(int width, int height);
    /// Keeps `surface` as a spare (a remote stream replaces a picture by one of the same
    /// size many times a second) or frees it when enough are kept.
    void give_back(cairo_surface_t* surface);

    std::unordered_map<std::uint64_t, Entry> m_entries;
    std::vector<cairo_surface_t*> m_spares;
    static constexpr std::size_t kMaxSpares = 4;
    static constexpr std::size_t kMaxStaleRects = 256;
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
    /// Draws a whole scaled picture from the image cache's scaled copy; false when the draw
    /// does not qualify (then it is drawn the ordinary way).
    bool fill_prescaled(const Shape& shape, const ImageBrush& brush, const Affine& transform);

    cairo_t* m_cr;
    TextRenderer& m_text;
    ImageCache& m_images;
    int m_clip_depth = 0;
};

/// Converts RGBA8 (straight alpha) rows into Cairo's premultiplied native-endian ARGB32.
void rgba_to_cairo_argb(const std::uint8_t* rgba, int width, int height, std::uint8_t* out, int out_stride);

} // namespace pemu_ui
