#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ui/Scene.h"

typedef struct _cairo cairo_t;
typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

namespace pemu_ui {

/// Text measuring and drawing on Pango. Sizes are logical pixels; measuring is independent of
/// the display scale (metrics are not hinted), so layout does not shift between scales.
/// UI thread only.
class TextRenderer {
public:
    TextRenderer();
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    /// Width and height of `text` in the UI sans family at regular weight.
    Size measure(std::string_view text, double size, double wrap_width = 0);
    Size measure_weighted(std::string_view text, double size, FontWeight weight, double wrap_width = 0,
                          FontFamily family = FontFamily::Sans);

    /// Places `text` with its top-left corner at `origin`; returns its measured size.
    Size draw_text(Scene& scene, std::string_view text, Point origin, double size, const Color& color,
                   double wrap_width = 0);
    Size draw_text_weighted(Scene& scene, std::string_view text, Point origin, double size, FontWeight weight,
                            const Color& color, double wrap_width = 0, FontFamily family = FontFamily::Sans);

    /// Renders a run into a Cairo context whose transform maps logical pixels (CairoScene uses it).
    void render(cairo_t* cr, const TextRun& run);

private:
    struct Key {
        std::string text;
        double size;
        FontWeight weight;
        FontFamily family;
        double wrap_width;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    void configure(PangoLayout* layout, std::string_view text, double size, FontWeight weight, FontFamily family,
                   double wrap_width) const;

    static constexpr std::size_t kMeasureCacheLimit = 2048;

    PangoFontMap* m_font_map = nullptr;
    PangoContext* m_context = nullptr;
    PangoLayout* m_layout = nullptr;
    std::unordered_map<Key, Size, KeyHash> m_measured;
};

} // namespace pemu_ui
