#include "platform/ui/CairoScene.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <cstring>
#include <numbers>

#include <cairo.h>

#include "support/Overloaded.h"
#include "support/png/RgbaPng.h"

namespace pemu_ui {

namespace {

void trace_rounded_rect(cairo_t* cr, const Rect& r, double radius) {
    radius = std::max(0.0, std::min({radius, r.width() / 2, r.height() / 2}));
    if (radius == 0) {
        cairo_rectangle(cr, r.x0, r.y0, r.width(), r.height());
        return;
    }
    constexpr double kQuarter = std::numbers::pi / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x1 - radius, r.y0 + radius, radius, -kQuarter, 0);
    cairo_arc(cr, r.x1 - radius, r.y1 - radius, radius, 0, kQuarter);
    cairo_arc(cr, r.x0 + radius, r.y1 - radius, radius, kQuarter, 2 * kQuarter);
    cairo_arc(cr, r.x0 + radius, r.y0 + radius, radius, 2 * kQuarter, 3 * kQuarter);
    cairo_close_path(cr);
}

/// The format of the native pictures' surfaces and their scaled copies: ARGB32 without alpha.
constexpr cairo_format_t kOpaque = CAIRO_FORMAT_RGB24;

cairo_matrix_t to_cairo(const Affine& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.e, t.f);
    return m;
}

/// Cairo puts a context into a permanent error state when it is given a matrix it cannot
/// invert, which would blank the rest of the frame; such a transform draws nothing anyway.
bool usable(const cairo_matrix_t& m) {
    for (double v : {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    cairo_matrix_t inverse = m;
    return cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS;
}

} // namespace

void rgba_to_cairo_argb(const std::uint8_t* rgba, int width, int height, std::uint8_t* out, int out_stride) {
    static_assert(std::endian::native == std::endian::little, "the opaque fast path reads pixels as little-endian words");
    const auto row_pixels = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = rgba + static_cast<std::size_t>(y) * row_pixels * 4;
        auto* dst = reinterpret_cast<std::uint32_t*>(out + static_cast<std::size_t>(y) * static_cast<std::size_t>(out_stride));
        // Remote pictures are opaque, so a row is checked first and then converted without a
        // branch per pixel: both loops vectorise, where one with the branch ran four times slower.
        std::uint32_t alpha_of_all = 0xFF000000u;
        for (std::size_t x = 0; x < row_pixels; ++x) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, src + x * 4, 4); // R, G, B, A in memory: 0xAABBGGRR on this little-endian host
            alpha_of_all &= pixel;
        }
        if (alpha_of_all == 0xFF000000u) {
            // Only red and blue trade places, no multiplying.
            for (std::size_t x = 0; x < row_pixels; ++x) {
                std::uint32_t pixel = 0;
                std::memcpy(&pixel, src + x * 4, 4);
                dst[x] = (pixel & 0xFF00FF00u) | ((pixel & 0xFFu) << 16) | ((pixel >> 16) & 0xFFu);
            }
            continue;
        }
        for (std::size_t x = 0; x < row_pixels; ++x) {
            dst[x] = support::png::premultiplied_argb(src + x * 4);
        }
    }
}

ImageCache::~ImageCache() {
    for (auto& [id, entry] : m_entries) {
        cairo_surface_destroy(entry.surface);
        cairo_surface_destroy(entry.scaled);
    }
    for (auto* spare : m_spares) {
        cairo_surface_destroy(spare);
    }
}

cairo_surface_t* ImageCache::take_surface(int width, int height) {
    for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
        if (cairo_image_surface_get_width(*it) == width && cairo_image_surface_get_height(*it) == height) {
            cairo_surface_t* surface = *it;
            m_spares.erase(it);
            return surface;
        }
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

void ImageCache::give_back(cairo_surface_t* surface) {
    if (surface == nullptr) {
        return;
    }
    // Spares serve converted RGBA pictures, which keep their alpha.
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        cairo_surface_destroy(surface);
        return;
    }
    if (m_spares.size() >= kMaxSpares) {
        cairo_surface_destroy(m_spares.front());
        m_spares.erase(m_spares.begin());
    }
    m_spares.push_back(surface);
}

void ImageCache::release(Entry& entry) {
    if (entry.borrowed) {
        cairo_surface_destroy(entry.surface);
    } else {
        give_back(entry.surface);
    }
    give_back(entry.scaled);
    entry = Entry{};
}

cairo_surface_t* ImageCache::surface_for(const Image& image) {
    if (auto it = m_entries.find(image.id); it != m_entries.end()) {
        it->second.used = true;
        return it->second.surface;
    }
    const std::size_t expected = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
    if (image.width <= 0 || image.height <= 0 || image.rgba == nullptr || image.size < expected) {
        return nullptr;
    }
    if (image.layout == PixelLayout::Native) {
        // Cairo reads the pixels where they are: nothing is converted or copied. It never
        // writes to a surface used only as a source. The alpha byte is left out of the drawing
        // (an opaque surface copies instead of blending): for premultiplied pixels that is the
        // picture over black, which is what a remote screen is shown on.
        const int stride = image.width * 4;
        if (cairo_format_stride_for_width(kOpaque, image.width) != stride) {
            return nullptr;
        }
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            const_cast<std::uint8_t*>(image.rgba), kOpaque, image.width, image.height, stride);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return nullptr;
        }
        Entry entry{surface, true, nullptr, image, {}};
        if (auto base = m_entries.find(image.base); image.base != 0 && base != m_entries.end()) {
            const bool same_size = base->second.borrowed && base->second.borrowed->width == image.width &&
                                   base->second.borrowed->height == image.height;
            if (same_size && image.changed && base->second.scaled != nullptr) {
                // The scaled copy of the picture before is right except where this one differs.
                entry.scaled = std::exchange(base->second.scaled, nullptr);
                entry.stale = std::move(base->second.stale);
                entry.stale.insert(entry.stale.end(), image.changed->begin(), image.changed->end());
                // A copy not drawn for a long time (the picture is shown 1:1) is not worth
                // mending piece by piece.
                if (entry.stale.size() > kMaxStaleRects) {
                    give_back(std::exchange(entry.scaled, nullptr));
                    entry.stale.clear();
                }
            }
            // The picture before is replaced: let its pixels go back to their producer now.
            release(base->second);
            m_entries.erase(base);
        }
        m_entries.emplace(image.id, std::move(entry));
        return surface;
    }
    cairo_surface_t* surface = take_surface(image.width, image.height);
    if (surface == nullptr) {
        return nullptr;
    }
    cairo_surface_flush(surface);
    rgba_to_cairo_argb(image.rgba, image.width, image.height, cairo_image_surface_get_data(surface),
                       cairo_image_surface_get_stride(surface));
    cairo_surface_mark_dirty(surface);
    m_entries.emplace(image.id, Entry{surface, true, nullptr, std::nullopt, {}});
    return surface;
}

void ImageCache::rescale_parts(cairo_surface_t* source, cairo_surface_t* scaled, int source_width,
                               int source_height, const std::vector<Rect>& rects) {
    const int width = cairo_image_surface_get_width(scaled);
    const int height = cairo_image_surface_get_height(scaled);
    const double sx = static_cast<double>(width) / source_width;
    const double sy = static_cast<double>(height) / source_height;
    // A scaled pixel reads the source pixels next to where its centre falls, so a change
    // reaches this far past its own scaled edges.
    const double margin_x = std::ceil(std::max(sx, 1.0)) + 2;
    const double margin_y = std::ceil(std::max(sy, 1.0)) + 2;
    cairo_t* cr = cairo_create(scaled);
    for (const Rect& r : rects) {
        const double x0 = std::clamp(std::floor(r.x0 * sx) - margin_x, 0.0, static_cast<double>(width));
        const double x1 = std::clamp(std::ceil(r.x1 * sx) + margin_x, 0.0, static_cast<double>(width));
        const double y0 = std::clamp(std::floor(r.y0 * sy) - margin_y, 0.0, static_cast<double>(height));
        const double y1 = std::clamp(std::ceil(r.y1 * sy) + margin_y, 0.0, static_cast<double>(height));
        if (x1 <= x0 || y1 <= y0) {
            continue;
        }
        cairo_save(cr);
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        cairo_clip(cr);
        cairo_scale(cr, sx, sy);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_mark_dirty(scaled);
}

cairo_surface_t* ImageCache::scaled_for(const Image& image, int width, int height) {
    cairo_surface_t* source = surface_for(image);
    if (source == nullptr || width <= 0 || height <= 0) {
        return nullptr;
    }
    Entry& entry = m_entries.at(image.id);
    if (entry.scaled != nullptr && cairo_image_surface_get_width(entry.scaled) == width &&
        cairo_image_surface_get_height(entry.scaled) == height) {
        if (!entry.stale.empty()) {
            rescale_parts(source, entry.scaled, image.width, image.height, entry.stale);
            entry.stale.clear();
        }
        return entry.scaled;
    }
    entry.stale.clear();
    give_back(entry.scaled);
    if (entry.borrowed) {
        entry.scaled = cairo_image_surface_create(kOpaque, width, height);
        if (cairo_surface_status(entry.scaled) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(std::exchange(entry.scaled, nullptr));
        }
    } else {
        entry.scaled = take_surface(width, height);
    }
    if (entry.scaled == nullptr) {
        return nullptr;
    }
    cairo_t* cr = cairo_create(entry.scaled);
    cairo_scale(cr, static_cast<double>(width) / image.width, static_cast<double>(height) / image.height);
    cairo_set_source_surface(cr, source, 0, 0);
    // Bilinear: a new remote picture arrives many times a second and must be resampled at
    // once; the finer filters cost twenty times as much for a picture shrunk to a window.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    return entry.scaled;
}

void ImageCache::end_frame() {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!it->second.used) {
            release(it->second);
            it = m_entries.erase(it);
        } else {
            it->second.used = false;
            ++it;
        }
    }
}

CairoScene::CairoScene(cairo_t* cr, double scale, TextRenderer& text, ImageCache& images)
    : m_cr(cr), m_text(text), m_images(images) {
    cairo_identity_matrix(m_cr);
    cairo_scale(m_cr, scale, scale);
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
}

void CairoScene::trace(const Shape& shape) {
    cairo_new_path(m_cr);
    std::visit(support::Overloaded{
                   [&](const RectShape& s) { cairo_rectangle(m_cr, s.rect.x0, s.rect.y0, s.rect.width(), s.rect.height()); },
                   [&](const RoundedRect& s) { trace_rounded_rect(m_cr, s.rect, s.radius); },
                   [&](const Circle& s) {
                       cairo_new_sub_path(m_cr);
                       cairo_arc(m_cr, s.center.x, s.center.y, s.radius, 0, 2 * std::numbers::pi);
                       cairo_close_path(m_cr);
                   },
                   [&](const Line& s) {
                       cairo_move_to(m_cr, s.from.x, s.from.y);
                       cairo_line_to(m_cr, s.to.x, s.to.y);
                   },
                   [&](const Path& s) {
                       for (std::size_t i = 0; i < s.points.size(); ++i) {
                           if (i == 0) {
                               cairo_move_to(m_cr, s.points[i].x, s.points[i].y);
                           } else {
                               cairo_line_to(m_cr, s.points[i].x, s.points[i].y);
                           }
                       }
                       if (s.closed) {
                           cairo_close_path(m_cr);
                       }
                   },
               },
               shape);
}

void CairoScene::fill(const Shape& shape, const Brush& brush, const Affine& transform) {
    cairo_matrix_t m = to_cairo(transform);
    if (!usable(m)) {
        return;
    }
    cairo_save(m_cr);
    cairo_transform(m_cr, &m);
    trace(shape);
    if (const auto* color = std::get_if<Color>(&brush)) {
        cairo_set_source_rgba(m_cr, color->r, color->g, color->b, color->a);
        cairo_fill(m_cr);
    } else if (const auto* image = std::get_if<ImageBrush>(&brush)) {
        if (fill_prescaled(shape, *image, transform)) {
            // drawn from the cache of scaled pictures
        } else if (cairo_surface_t* surface = m_images.surface_for(image->image)) {
            cairo_set_source_surface(m_cr, surface, 0, 0);
            const bool nearest = resolve_filter(image->filter, transform) == ImageFilter::Nearest;
            cairo_pattern_set_filter(cairo_get_source(m_cr), nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
            cairo_fill(m_cr);
        }
    }
    cairo_new_path(m_cr);
    cairo_restore(m_cr);
}

bool CairoScene::fill_prescaled(const Shape& shape, const ImageBrush& brush, const Affine& transform) {
    // Only a whole picture, scaled without rotation and smoothed, is worth a scaled copy: its
    // pixels then land 1:1 on the device.
    const auto* rect = std::get_if<RectShape>(&shape);
    const Image& image = brush.image;
    if (rect == nullptr || rect->rect != Rect{0, 0, static_cast<double>(image.width), static_cast<double>(image.height)} ||
        resolve_filter(brush.filter, transform) != ImageFilter::Smooth) {
        return false;
    }
    cairo_matrix_t device;
    cairo_get_matrix(m_cr, &device); // the scene's transform already applied
    if (device.xy != 0 || device.yx != 0 || device.xx <= 0 || device.yy <= 0) {
        return false;
    }
    constexpr double kMaxScaledSide = 16384;
    const double width = std::round(image.width * device.xx);
    const double height = std::round(image.height * device.yy);
    if (width < 1 || height < 1 || width > kMaxScaledSide || height > kMaxScaledSide) {
        return false;
    }
    cairo_surface_t* scaled = m_images.scaled_for(image, static_cast<int>(width), static_cast<int>(height));
    if (scaled == nullptr) {
        return false;
    }
    const double x = std::round(device.x0);
    const double y = std::round(device.y0);
    cairo_new_path(m_cr);
    cairo_identity_matrix(m_cr);
    cairo_rectangle(m_cr, x, y, width, height);
    cairo_set_source_surface(m_cr, scaled, x, y);
    cairo_pattern_set_filter(cairo_get_source(m_cr), CAIRO_FILTER_NEAREST);
    cairo_fill(m_cr);
    return true;
}

void CairoScene::stroke(const Shape& shape, double width, const Color& color, const Affine& transform) {
    cairo_matrix_t m = to_cairo(transform);
    if (!usable(m)) {
        return;
    }
    cairo_save(m_cr);
    cairo_transform(m_cr, &m);
    trace(shape);
    // The width is set under the shape's transform, so it scales with the shape.
    cairo_set_line_width(m_cr, width);
    cairo_set_source_rgba(m_cr, color.r, color.g, color.b, color.a);
    cairo_stroke(m_cr);
    cairo_restore(m_cr);
}

void CairoScene::push_clip(const Rect& rect) {
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, rect.x0, rect.y0, rect.width(), rect.height());
    cairo_clip(m_cr);
    ++m_clip_depth;
}

void CairoScene::pop_clip() {
    // An unbalanced pop from a widget must not unwind the scene's own base state.
    if (m_clip_depth == 0) {
        return;
    }
    --m_clip_depth;
    cairo_restore(m_cr);
}

void CairoScene::text(const TextRun& run) { m_text.render(m_cr, run); }

} // namespace pemu_ui
