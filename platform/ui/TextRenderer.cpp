#include "platform/ui/TextRenderer.h"

#include <functional>

#include <cairo.h>
#include <pango/pangocairo.h>

namespace pemu_ui {

namespace {

constexpr const char* kSansFamily = "Inter, DejaVu Sans, sans-serif";
constexpr const char* kMonospaceFamily = "DejaVu Sans Mono, monospace";

PangoWeight pango_weight(FontWeight weight) {
    switch (weight) {
    case FontWeight::Regular: return PANGO_WEIGHT_NORMAL;
    case FontWeight::Medium: return PANGO_WEIGHT_MEDIUM;
    case FontWeight::Semibold: return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::Bold: return PANGO_WEIGHT_BOLD;
    case FontWeight::Heavy: return PANGO_WEIGHT_HEAVY;
    }
    return PANGO_WEIGHT_NORMAL;
}

void apply_unhinted_options(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
}

} // namespace

std::size_t TextRenderer::KeyHash::operator()(const Key& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.text);
    h ^= std::hash<double>{}(k.size) + 0x9e3779b9 + (h << 6) + (h >> 2);
    h ^= std::hash<double>{}(k.wrap_width) + 0x9e3779b9 + (h << 6) + (h >> 2);
    h ^= static_cast<std::size_t>(k.weight) * 31 + static_cast<std::size_t>(k.family);
    return h;
}

TextRenderer::TextRenderer() {
    m_font_map = pango_cairo_font_map_new();
    m_context = pango_font_map_create_context(m_font_map);
    apply_unhinted_options(m_context);
    m_layout = pango_layout_new(m_context);
}

TextRenderer::~TextRenderer() {
    g_object_unref(m_layout);
    g_object_unref(m_context);
    g_object_unref(m_font_map);
}

void TextRenderer::configure(PangoLayout* layout, std::string_view text, double size, FontWeight weight,
                             FontFamily family, double wrap_width) const {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family == FontFamily::Monospace ? kMonospaceFamily : kSansFamily);
    pango_font_description_set_weight(font, pango_weight(weight));
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    if (wrap_width > 0) {
        pango_layout_set_width(layout, static_cast<int>(wrap_width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else {
        pango_layout_set_width(layout, -1);
    }
}

Size TextRenderer::measure(std::string_view text, double size, double wrap_width) {
    return measure_weighted(text, size, FontWeight::Regular, wrap_width);
}

Size TextRenderer::measure_weighted(std::string_view text, double size, FontWeight weight, double wrap_width,
                                    FontFamily family) {
    Key key{std::string(text), size, weight, family, wrap_width};
    if (auto it = m_measured.find(key); it != m_measured.end()) {
        return it->second;
    }
    configure(m_layout, text, size, weight, family, wrap_width);
    PangoRectangle logical{};
    pango_layout_get_extents(m_layout, nullptr, &logical);
    Size measured{static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
    if (m_measured.size() >= kMeasureCacheLimit) {
        m_measured.clear();
    }
    m_measured.emplace(std::move(key), measured);
    return measured;
}

Size TextRenderer::draw_text(Scene& scene, std::string_view text, Point origin, double size, const Color& color,
                             double wrap_width) {
    return draw_text_weighted(scene, text, origin, size, FontWeight::Regular, color, wrap_width);
}

Size TextRenderer::draw_text_weighted(Scene& scene, std::string_view text, Point origin, double size,
                                      FontWeight weight, const Color& color, double wrap_width, FontFamily family) {
    scene.text(TextRun{std::string(text), origin, size, weight, family, color, wrap_width});
    return measure_weighted(text, size, weight, wrap_width, family);
}

void TextRenderer::render(cairo_t* cr, const TextRun& run) {
    PangoLayout* layout = pango_layout_new(m_context);
    configure(layout, run.text, run.size, run.weight, run.family, run.wrap_width);
    cairo_save(cr);
    cairo_set_source_rgba(cr, run.color.r, run.color.g, run.color.b, run.color.a);
    cairo_move_to(cr, run.origin.x, run.origin.y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

} // namespace pemu_ui
