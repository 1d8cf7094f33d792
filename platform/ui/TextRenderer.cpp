/*
 * Shapes, measures and hit-tests text with Pango on a Cairo font map, and caches the layouts it
 * builds. Each query builds a Key from the text, the style and the text scale. entry_for returns
 * the cached layout for that key or shapes a new one, keeping entries in most-recently-used order
 * and evicting the oldest at kLayoutCacheLimit. Drawing only records a TextRun in the Scene;
 * render later rebuilds the key from the run, so painting can reuse the layout that measuring
 * built. Sizes and widths are normalised before they enter a key, so styles that render alike
 * share one entry.
 */
#include "platform/ui/TextRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "support/Utf8.h"

namespace pemu_ui {

namespace {

// Comma-separated family lists that Pango tries in order until one is installed.
constexpr const char* kSansFamily = "Inter, DejaVu Sans, sans-serif";
constexpr const char* kMonospaceFamily = "DejaVu Sans Mono, monospace";

PangoWeight pango_weight(FontWeight weight) {
    switch (weight) {
    case FontWeight::Regular:
        return PANGO_WEIGHT_NORMAL;
    case FontWeight::Medium:
        return PANGO_WEIGHT_MEDIUM;
    case FontWeight::Semibold:
        return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::Bold:
        return PANGO_WEIGHT_BOLD;
    case FontWeight::Heavy:
        return PANGO_WEIGHT_HEAVY;
    }
    // Reached only for a value outside the enumerators.
    return PANGO_WEIGHT_NORMAL;
}

void apply_unhinted_options(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    // With hinting off, metrics are not rounded to the pixel grid, so measured widths scale
    // smoothly with size and scale. The options are copied into the context, so they are destroyed
    // right away.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
}

/// Widths below zero, NaN or infinite mean "none".
double usable_width(double width) {
    // Any width that is not a positive finite number becomes 0, which shape reads as no limit: -5
    // and NaN both give 0.
    return std::isfinite(width) && width > 0 ? width : 0;
}

int pango_units(double logical) {
    // Pango counts in 1/1024 pixel ints; keep absurd widths and sizes inside that range.
    constexpr double kMaxLogical = 1e6;
    // Negative values become 0; 14 logical pixels is 14336 units, and the 1e6 cap keeps the
    // product (1,024,000,000) inside an int.
    return static_cast<int>(std::clamp(logical, 0.0, kMaxLogical) * PANGO_SCALE);
}

void hash_combine(std::size_t& h, std::size_t v) {
    // Mixes v into h so that both the values and their order change the result.
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

} // namespace

std::size_t TextRenderer::KeyHash::operator()(const Key& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.text);
    hash_combine(h, std::hash<double>{}(k.size));
    hash_combine(h, std::hash<double>{}(k.wrap_width));
    hash_combine(h, std::hash<double>{}(k.ellipsis_width));
    hash_combine(h, static_cast<std::size_t>(k.align));
    hash_combine(h, std::hash<double>{}(k.text_scale));
    // Weight and family are packed into one value before mixing.
    hash_combine(h, static_cast<std::size_t>(k.weight) * 31 + static_cast<std::size_t>(k.family));
    hash_combine(h, static_cast<std::size_t>(k.slant));
    return h;
}

void TextRenderer::LayoutDeleter::operator()(PangoLayout* layout) const noexcept {
    // Drops the layout's reference when its cache entry goes away.
    g_object_unref(layout);
}

TextRenderer::TextRenderer() {
    m_font_map = pango_cairo_font_map_new();
    m_context = pango_font_map_create_context(m_font_map);
    apply_unhinted_options(m_context);
}

TextRenderer::~TextRenderer() {
    // Layouts hold the context; release them first.
    m_index.clear();
    m_entries.clear();
    g_object_unref(m_context);
    g_object_unref(m_font_map);
}

void TextRenderer::set_text_scale(double scale) {
    // Non-finite scales reset to 1.0, and all others are clamped into the allowed range.
    m_text_scale = std::isfinite(scale) ? std::clamp(scale, kMinTextScale, kMaxTextScale) : 1.0;
}

TextRenderer::Key TextRenderer::key_of(std::string_view text, const TextStyle& style) const {
    // The current text scale is part of the key, so changing it never reuses layouts shaped at the
    // old scale.
    return Key{std::string(text),
               std::isfinite(style.size) ? std::max(style.size, 0.0) : 0.0,
               style.weight,
               style.family,
               usable_width(style.wrap_width),
               usable_width(style.ellipsis_width),
               m_text_scale,
               style.align,
               style.slant};
}

TextRenderer::LayoutPtr TextRenderer::shape(const Key& key) const {
    LayoutPtr layout(pango_layout_new(m_context));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font,
                                      key.family == FontFamily::Monospace ? kMonospaceFamily : kSansFamily);
    pango_font_description_set_weight(font, pango_weight(key.weight));
    pango_font_description_set_style(font, key.slant == FontSlant::Italic ? PANGO_STYLE_ITALIC
                                                                          : PANGO_STYLE_NORMAL);
    // The absolute size covers style and scale: 14 at scale 1.5 is 21 pixels, or 21504 units.
    pango_font_description_set_absolute_size(font, pango_units(key.size * key.text_scale));
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    // Pango rejects malformed UTF-8 with a warning and draws nothing useful; the callers' byte
    // indices stay meaningful because a repair only swaps bytes for same-position replacements
    // in texts that were never valid to begin with.
    if (g_utf8_validate(key.text.data(), static_cast<gssize>(key.text.size()), nullptr)) {
        pango_layout_set_text(layout.get(), key.text.data(), static_cast<int>(key.text.size()));
    } else {
        const std::string repaired = support::repair_utf8(key.text);
        pango_layout_set_text(layout.get(), repaired.data(), static_cast<int>(repaired.size()));
    }
    // Ellipsis wins over wrapping. Single-paragraph mode keeps an ellipsized text on one line even
    // if it holds line breaks.
    if (key.ellipsis_width > 0) {
        pango_layout_set_width(layout.get(), pango_units(key.ellipsis_width));
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
        pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    } else if (key.wrap_width > 0) {
        pango_layout_set_width(layout.get(), pango_units(key.wrap_width));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        if (key.align == TextAlign::Center) {
            pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
        }
    } else {
        // -1 lets the layout run as wide as its text.
        pango_layout_set_width(layout.get(), -1);
    }
    return layout;
}

TextRenderer::Entry& TextRenderer::entry_for(Key key) {
    if (auto it = m_index.find(key); it != m_index.end()) {
        // On a hit the entry is spliced to the front without copying, so the iterator held in
        // m_index stays valid.
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        return *it->second;
    }
    LayoutPtr layout = shape(key);
    ++m_layouts_shaped;
    PangoRectangle logical{};
    // The size is taken from the logical extents, so spacing counts even where no ink is drawn.
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    const Size size{static_cast<double>(logical.width) / PANGO_SCALE,
                    static_cast<double>(logical.height) / PANGO_SCALE};
    if (m_entries.size() >= kLayoutCacheLimit) {
        // The index entry is erased first, while the back entry whose key is used for the lookup
        // still exists.
        m_index.erase(m_entries.back().key);
        m_entries.pop_back();
    }
    m_entries.push_front(Entry{std::move(key), std::move(layout), size});
    m_index.emplace(m_entries.front().key, m_entries.begin());
    // The reference stays valid until this entry is evicted by a later miss.
    return m_entries.front();
}

Size TextRenderer::measure(std::string_view text, double size, double wrap_width) {
    return measure_weighted(text, size, FontWeight::Regular, wrap_width);
}

Size TextRenderer::measure_weighted(std::string_view text, double size, FontWeight weight, double wrap_width,
                                    FontFamily family) {
    return measure_styled(text, TextStyle{size, weight, family, wrap_width, 0});
}

Size TextRenderer::measure_styled(std::string_view text, const TextStyle& style) {
    return entry_for(key_of(text, style)).size;
}

Size TextRenderer::draw_text(Scene& scene, std::string_view text, Point origin, double size,
                             const Color& color, double wrap_width) {
    return draw_text_weighted(scene, text, origin, size, FontWeight::Regular, color, wrap_width);
}

Size TextRenderer::draw_text_weighted(Scene& scene, std::string_view text, Point origin, double size,
                                      FontWeight weight, const Color& color, double wrap_width,
                                      FontFamily family) {
    return draw_styled(scene, text, origin, TextStyle{size, weight, family, wrap_width, 0}, color);
}

Size TextRenderer::draw_styled(Scene& scene, std::string_view text, Point origin, const TextStyle& style,
                               const Color& color) {
    // Only records the run with the current scale; painting happens later in render. The size
    // comes from the same cache.
    scene.text(TextRun{std::string(text), origin, style.size, style.weight, style.family, color,
                       style.wrap_width, style.ellipsis_width, m_text_scale, style.align, style.slant});
    return measure_styled(text, style);
}

std::size_t TextRenderer::index_at(std::string_view text, const TextStyle& style, Point point) {
    PangoLayout* layout = entry_for(key_of(text, style)).layout.get();
    int index = 0;
    int trailing = 0;
    const auto to_units = [](double v) {
        // Non-finite coordinates become 0 and the rest are clamped so the conversion stays inside
        // an int.
        return static_cast<int>(std::clamp(std::isfinite(v) ? v : 0.0, -1e6, 1e6) * PANGO_SCALE);
    };
    pango_layout_xy_to_index(layout, to_units(point.x), to_units(point.y), &index, &trailing);
    const char* base = pango_layout_get_text(layout);
    // The layout's own text is used for the pointer arithmetic, and the result is clamped to it.
    const int length = static_cast<int>(std::strlen(base));
    index = std::clamp(index, 0, length);
    // `trailing` counts characters past the grapheme's start when the point lies in its right half.
    const char* at = g_utf8_offset_to_pointer(base + index, trailing);
    const auto byte = static_cast<std::size_t>(std::clamp(static_cast<int>(at - base), 0, length));
    // Clamped to the caller's text and floored to one of its character boundaries.
    return support::floor_utf8_boundary(text, std::min(byte, text.size()));
}

Rect TextRenderer::caret_rect(std::string_view text, const TextStyle& style, std::size_t index) {
    PangoLayout* layout = entry_for(key_of(text, style)).layout.get();
    // Indices past the end clamp to the end, and indices inside a character move back to its
    // start.
    const std::size_t clamped = support::floor_utf8_boundary(text, std::min(index, text.size()));
    PangoRectangle strong{};
    pango_layout_get_cursor_pos(layout, static_cast<int>(clamped), &strong, nullptr);
    const double x = static_cast<double>(strong.x) / PANGO_SCALE;
    const double y = static_cast<double>(strong.y) / PANGO_SCALE;
    // A zero-width rectangle at the strong cursor position; callers add their own caret width.
    return Rect{x, y, x, y + static_cast<double>(strong.height) / PANGO_SCALE};
}

void TextRenderer::render(cairo_t* cr, const TextRun& run) {
    // Built the same way as key_of but with the scale recorded in the run, so a layout measured
    // when the run was drawn is found again.
    Key key{run.text,
            std::isfinite(run.size) ? std::max(run.size, 0.0) : 0.0,
            run.weight,
            run.family,
            usable_width(run.wrap_width),
            usable_width(run.ellipsis_width),
            std::isfinite(run.text_scale) ? std::clamp(run.text_scale, kMinTextScale, kMaxTextScale) : 1.0,
            run.align,
            run.slant};
    PangoLayout* layout = entry_for(std::move(key)).layout.get();
    // Save and restore keep the colour and current point from leaking into later drawing.
    cairo_save(cr);
    cairo_set_source_rgba(cr, run.color.r, run.color.g, run.color.b, run.color.a);
    cairo_move_to(cr, run.origin.x, run.origin.y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}

} // namespace pemu_ui
