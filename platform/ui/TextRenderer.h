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

/// How a piece of text is set. Sizes and widths are logical pixels.
struct TextStyle {
    double size = 13;
    FontWeight weight = FontWeight::Regular;
    FontFamily family = FontFamily::Sans;
    double wrap_width = 0;     ///< 0: one line per paragraph; otherwise wrapped at this width
    double ellipsis_width = 0; ///< 0: never cut; otherwise one line, cut with "…" to fit (wins over wrapping)
    TextAlign align = TextAlign::Start; ///< where wrapped lines sit within wrap_width
    FontSlant slant = FontSlant::Upright;
};

/// Text measuring, hit testing and drawing on Pango. Sizes are logical pixels; measuring is
/// independent of the display scale (metrics are not hinted), so layout does not shift between
/// scales. The user's text scale multiplies every size; the display scale never stands in for
/// it.
///
/// Shaping is the expensive part, so each shaped layout is kept in a least-recently-used cache
/// shared by measuring, hit testing and drawing: a label measured for layout and then drawn is
/// shaped once. UI thread only.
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
    Size measure_styled(std::string_view text, const TextStyle& style);

    /// Places `text` with its top-left corner at `origin`; returns its measured size.
    Size draw_text(Scene& scene, std::string_view text, Point origin, double size, const Color& color,
                   double wrap_width = 0);
    Size draw_text_weighted(Scene& scene, std::string_view text, Point origin, double size, FontWeight weight,
                            const Color& color, double wrap_width = 0, FontFamily family = FontFamily::Sans);
    Size draw_styled(Scene& scene, std::string_view text, Point origin, const TextStyle& style,
                     const Color& color);

    /// The byte index in `text` of the caret position nearest to `point`, measured from the
    /// text's top-left corner. Always on a character boundary; 0 to text.size().
    std::size_t index_at(std::string_view text, const TextStyle& style, Point point);
    /// The caret before the character at byte `index` (clamped to the text and moved back to a
    /// character boundary), relative to the text's top-left corner: zero width, one line high.
    Rect caret_rect(std::string_view text, const TextStyle& style, std::size_t index);

    /// The user's text scale, 1 by default; kept between kMinTextScale and kMaxTextScale.
    void set_text_scale(double scale);
    [[nodiscard]] double text_scale() const { return m_text_scale; }
    static constexpr double kMinTextScale = 0.5;
    static constexpr double kMaxTextScale = 4.0;

    /// Renders a run into a Cairo context whose transform maps logical pixels (CairoScene uses it).
    void render(cairo_t* cr, const TextRun& run);

    /// How many layouts were shaped since construction; lets tests see the cache at work.
    [[nodiscard]] std::size_t layouts_shaped() const { return m_layouts_shaped; }
    [[nodiscard]] std::size_t cached_layouts() const { return m_entries.size(); }
    static constexpr std::size_t kLayoutCacheLimit = 512;

  private:
    struct Key {
        std::string text;
        double size;
        FontWeight weight;
        FontFamily family;
        double wrap_width;
        double ellipsis_width;
        double text_scale;
        TextAlign align = TextAlign::Start;
        FontSlant slant = FontSlant::Upright;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    struct LayoutDeleter {
        void operator()(PangoLayout* layout) const noexcept;
    };
    using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;
    struct Entry {
        Key key;
        LayoutPtr layout;
        Size size;
    };
    using EntryList = std::list<Entry>;

    /// The cached entry for `key`, shaping it on a miss; marks it most recently used.
    Entry& entry_for(Key key);
    [[nodiscard]] Key key_of(std::string_view text, const TextStyle& style) const;
    LayoutPtr shape(const Key& key) const;

    PangoFontMap* m_font_map = nullptr;
    PangoContext* m_context = nullptr;
    double m_text_scale = 1.0;
    EntryList m_entries; ///< most recently used first
    std::unordered_map<Key, EntryList::iterator, KeyHash> m_index;
    std::size_t m_layouts_shaped = 0;
};

} // namespace pemu_ui
