/*
 * Checks TextRenderer's layout cache, what keys that cache, hit-testing, ellipsis and wrapping,
 * and its handling of bad input, partly by painting into a real Cairo image. CairoTarget owns a
 * 200 by 60 RGB24 surface and a context on it, destroying the context before the surface; copying
 * is deleted so each is released once. layouts_shaped counts layouts built, so a test proves a
 * cache hit when the count stays put and a miss when it rises.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

#include "platform/ui/CairoScene.h"
#include "platform/ui/RecordingScene.h"
#include "platform/ui/TextRenderer.h"
#include "support/Utf8.h"

using namespace pemu_ui;

namespace {

struct CairoTarget {
    CairoTarget()
        : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 60)), cr(cairo_create(surface)) {}
    ~CairoTarget() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    CairoTarget(const CairoTarget&) = delete;
    CairoTarget& operator=(const CairoTarget&) = delete;
    cairo_surface_t* surface;
    cairo_t* cr;
};

} // namespace

TEST(TextRenderer, MeasuringAndDrawingShareOneShapedLayout) {
    TextRenderer text;
    CairoTarget target;
    ImageCache images;
    // Measuring, drawing at device scale 2.0 and measuring again the same string, size and weight
    // must shape only once and yield one size.
    CairoScene scene(target.cr, 2.0, text, images);
    const Size measured = text.measure_weighted("Connect", 14, FontWeight::Semibold);
    const Size drawn = text.draw_text_weighted(scene, "Connect", {4, 4}, 14, FontWeight::Semibold, Color{});
    text.measure_weighted("Connect", 14, FontWeight::Semibold);
    EXPECT_EQ(measured, drawn);
    EXPECT_EQ(text.layouts_shaped(), 1U);
}

TEST(TextRenderer, EveryStyleFieldAndTheTextScaleSelectsItsOwnLayout) {
    TextRenderer text;
    const TextStyle base{14, FontWeight::Regular, FontFamily::Sans, 0, 0};
    text.measure_styled("Connections and machines", base);
    // Each copy differs from base in one field; together with base that makes 7 distinct layouts,
    // and a new text scale turns the same base string into an 8th.
    TextStyle styles[] = {base, base, base, base, base, base};
    styles[0].size = 15;
    styles[1].weight = FontWeight::Bold;
    styles[2].family = FontFamily::Monospace;
    styles[3].wrap_width = 60;
    styles[4].ellipsis_width = 60;
    styles[5].slant = FontSlant::Italic;
    for (const auto& style : styles) {
        text.measure_styled("Connections and machines", style);
    }
    EXPECT_EQ(text.layouts_shaped(), 7U);
    text.set_text_scale(1.5);
    text.measure_styled("Connections and machines", base);
    EXPECT_EQ(text.layouts_shaped(), 8U);
}

// The slant reaches the pixels: vertical strokes lean, so the leaning run's ink starts further
// right at the top than at the bottom, and the upright run's does not.
TEST(TextRenderer, ItalicRunsLean) {
    // Paints the surface white, draws a black 40-pixel monospace "H" and returns the leftmost
    // inked column over the top or bottom third of the inked rows. E.g. ink on rows 5 to 34 gives
    // a height of 30, so the top band is rows 5 to 15 and the bottom band rows 24 to 34.
    const auto ink_left = [](FontSlant slant, bool top) {
        TextRenderer text;
        CairoTarget target;
        cairo_set_source_rgb(target.cr, 1, 1, 1);
        cairo_paint(target.cr);
        ImageCache images;
        CairoScene scene(target.cr, 1.0, text, images);
        TextStyle style{40, FontWeight::Regular, FontFamily::Monospace, 0, 0};
        style.slant = slant;
        text.draw_styled(scene, "H", {20, 0}, style, Color{0, 0, 0, 1});
        cairo_surface_flush(target.surface);
        const unsigned char* data = cairo_image_surface_get_data(target.surface);
        const int stride = cairo_image_surface_get_stride(target.surface);
        // The left edge of the ink over the upper or lower third of the glyph's rows.
        int left = 200;
        int first = 60;
        int last = -1;
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 200; ++x) {
                // Reads byte 1 of each 4-byte pixel; on the white background, a value under 128
                // marks ink.
                if (data[y * stride + x * 4 + 1] < 128) {
                    first = std::min(first, y);
                    last = std::max(last, y);
                }
            }
        }
        const int height = last - first + 1;
        const int from = top ? first : last - height / 3;
        const int to = top ? first + height / 3 : last;
        for (int y = from; y <= to; ++y) {
            for (int x = 0; x < 200; ++x) {
                if (data[y * stride + x * 4 + 1] < 128) {
                    left = std::min(left, x);
                }
            }
        }
        return left;
    };
    // Upright strokes start within a pixel of each other at top and bottom; italic ones start at
    // least 3 pixels further right at the top.
    EXPECT_LE(std::abs(ink_left(FontSlant::Upright, true) - ink_left(FontSlant::Upright, false)), 1);
    EXPECT_GE(ink_left(FontSlant::Italic, true) - ink_left(FontSlant::Italic, false), 3);
}

TEST(TextRenderer, TextScaleMultipliesSizes) {
    TextRenderer text;
    // Measured at scale 1 with size 28, so it can be compared with size 14 at scale 2.
    const Size doubled_size = text.measure("Remote machines", 28);
    text.set_text_scale(2.0);
    EXPECT_EQ(text.measure("Remote machines", 14), doubled_size);
    RecordingScene scene;
    // The recorded run keeps the nominal size and carries the scale separately.
    text.draw_text(scene, "x", {0, 0}, 14, Color{});
    ASSERT_EQ(scene.texts().size(), 1U);
    EXPECT_EQ(scene.texts()[0].size, 14);
    EXPECT_EQ(scene.texts()[0].text_scale, 2.0);
    // Zero is clamped up to kMinTextScale, while NaN resets the scale to 1.0.
    text.set_text_scale(0.0);
    EXPECT_EQ(text.text_scale(), TextRenderer::kMinTextScale);
    text.set_text_scale(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(text.text_scale(), 1.0);
}

TEST(TextRenderer, CacheIsBoundedAndEvictsTheLeastRecentlyUsed) {
    TextRenderer text;
    text.measure("first", 13);
    // "first" plus limit - 1 labels fill the cache exactly; reusing "first" leaves "label 0" as
    // the least recent, so "one more" evicts it. "first" then hits without shaping, while "label
    // 0" is shaped again and evicts another entry, so the count stays at the limit.
    for (std::size_t i = 0; i < TextRenderer::kLayoutCacheLimit - 1; ++i) {
        text.measure("label " + std::to_string(i), 13);
    }
    text.measure("first", 13); // used again: now the most recent
    text.measure("one more", 13);
    EXPECT_EQ(text.cached_layouts(), TextRenderer::kLayoutCacheLimit);
    const std::size_t shaped = text.layouts_shaped();
    text.measure("first", 13);
    EXPECT_EQ(text.layouts_shaped(), shaped) << "the recently used layout was evicted";
    text.measure("label 0", 13);
    EXPECT_EQ(text.layouts_shaped(), shaped + 1) << "the least recently used layout was kept";
    EXPECT_EQ(text.cached_layouts(), TextRenderer::kLayoutCacheLimit);
}

TEST(TextRenderer, HitTestingAndCaretsAgreeOnEveryCharacterBoundary) {
    TextRenderer text;
    const TextStyle style{14, FontWeight::Regular, FontFamily::Sans, 0, 0};
    const std::string samples[] = {"Hello world", "h\xC3\xA9llo \xF0\x9F\x98\x80 ok", ""};
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample);
        double previous_x = -1;
        // Walks every UTF-8 boundary including the end; the empty sample visits only 0. The caret
        // x must rise strictly, and a point 0.5 to the right of a caret must map back to the same
        // index.
        for (std::size_t i = 0;; i = support::next_utf8_boundary(sample, i)) {
            const Rect caret = text.caret_rect(sample, style, i);
            EXPECT_GT(caret.height(), 10);
            EXPECT_GT(caret.x0, previous_x) << "index " << i;
            previous_x = caret.x0;
            EXPECT_EQ(text.index_at(sample, style, {caret.x0 + 0.5, caret.y0 + 2}), i);
            if (i == sample.size()) {
                break;
            }
        }
        // Points far to the left or right clamp to 0 and to the byte length; an index past the end
        // clamps to the end caret.
        EXPECT_EQ(text.index_at(sample, style, {-50, 5}), 0U);
        EXPECT_EQ(text.index_at(sample, style, {5000, 5}), sample.size());
        EXPECT_EQ(text.caret_rect(sample, style, 9999).x0, text.caret_rect(sample, style, sample.size()).x0);
    }
    // An index inside a character moves back to its start.
    const std::string accented = "h\xC3\xA9llo";
    // Byte 2 lies inside the two-byte letter that starts at 1, so it snaps back to 1.
    EXPECT_EQ(text.caret_rect(accented, style, 2), text.caret_rect(accented, style, 1));
}

TEST(TextRenderer, EllipsisCutsToTheWidthAndWrappingBreaksLines) {
    TextRenderer text;
    const std::string long_text = "a rather long connection name that never fits";
    const Size full = text.measure(long_text, 13);
    // An 80-pixel limit in the style's last field cuts the run to fit while keeping one line's
    // height; text already narrower measures the same as with no limit.
    const Size cut =
        text.measure_styled(long_text, TextStyle{13, FontWeight::Regular, FontFamily::Sans, 0, 80});
    EXPECT_LE(cut.width, 80);
    EXPECT_GT(cut.width, 40);
    EXPECT_EQ(cut.height, full.height);
    const Size short_cut =
        text.measure_styled("ok", TextStyle{13, FontWeight::Regular, FontFamily::Sans, 0, 80});
    EXPECT_EQ(short_cut, text.measure("ok", 13));
    // The third argument to measure wraps at 80, giving at least three lines.
    const Size wrapped = text.measure(long_text, 13, 80);
    EXPECT_LE(wrapped.width, 80);
    EXPECT_GE(wrapped.height, 3 * full.height);
    // The ellipsis wins over wrapping: one line.
    EXPECT_EQ(
        text.measure_styled(long_text, TextStyle{13, FontWeight::Regular, FontFamily::Sans, 80, 80}).height,
        full.height);
}

TEST(TextRenderer, MalformedTextAndNonsenseSizesAreMeasuredSafely) {
    TextRenderer text;
    // Invalid bytes still take width, a NaN size measures zero wide, a negative wrap width still
    // lays the text out, and hit-testing never returns more than the 3 bytes given.
    EXPECT_GT(text.measure("ab\xFF\xFE", 13).width, text.measure("ab", 13).width);
    EXPECT_EQ(text.measure("x", std::numeric_limits<double>::quiet_NaN()).width, 0);
    EXPECT_GT(text.measure("x", 13, -5).width, 0);
    EXPECT_LE(text.index_at("ab\xFF", TextStyle{}, {1000, 5}), 3U);
}
