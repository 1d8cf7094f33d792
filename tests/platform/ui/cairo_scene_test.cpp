#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <cairo.h>
#include <memory>
#include <vector>

#include "platform/ui/CairoScene.h"
#include "platform/ui/RecordingScene.h"
#include "platform/ui/TextRenderer.h"

using namespace pemu_ui;

namespace {

/// A device-pixel canvas with a Cairo scene at a display scale.
class Canvas {
public:
    Canvas(int logical_width, int logical_height, double scale)
        : m_scale(scale),
          m_surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(logical_width * scale),
                                               static_cast<int>(logical_height * scale))),
          m_cr(cairo_create(m_surface)) {
        cairo_set_source_rgb(m_cr, 0, 0, 0);
        cairo_paint(m_cr);
        m_scene = std::make_unique<CairoScene>(m_cr, scale, m_text, m_images);
    }
    ~Canvas() {
        m_scene.reset();
        cairo_destroy(m_cr);
        cairo_surface_destroy(m_surface);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    Scene& scene() { return *m_scene; }
    /// The red, green and blue bytes of the device pixel (x, y).
    std::array<int, 3> device_pixel(int x, int y) {
        cairo_surface_flush(m_surface);
        const auto* row = cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
        return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
    }

private:
    double m_scale;
    TextRenderer m_text;
    ImageCache m_images;
    cairo_surface_t* m_surface;
    cairo_t* m_cr;
    std::unique_ptr<CairoScene> m_scene;
};

/// Two pixels side by side: pure red, then pure blue.
Image red_blue(std::uint64_t id) {
    auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255});
    return Image::of(id, 2, 1, pixels);
}

constexpr std::array<int, 3> kRed{255, 0, 0};
constexpr std::array<int, 3> kBlue{0, 0, 255};

} // namespace

TEST(CairoScene, RemotePixelsAtOneToOneStayCrispOnAHighDensityDisplay) {
    // At display scale 2 each remote pixel covers 2x2 device pixels; a smoothing filter would
    // blend the two device pixels that meet at the boundary.
    Canvas canvas(4, 2, 2.0);
    canvas.scene().fill(RectShape{Rect{0, 0, 2, 1}}, ImageBrush{red_blue(1)}, Affine::identity());
    EXPECT_EQ(canvas.device_pixel(1, 0), kRed);
    EXPECT_EQ(canvas.device_pixel(2, 0), kBlue);
}

TEST(CairoScene, OpaqueAndTranslucentPixelsConvertToTheirColours) {
    // An opaque row takes the fast path that swaps red and blue only; a row with a translucent
    // pixel is premultiplied, its opaque pixels included.
    auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
        10, 20, 30, 255, 40, 50, 60, 255,  //
        10, 20, 30, 255, 200, 100, 50, 128});
    Canvas canvas(2, 2, 1.0);
    canvas.scene().fill(RectShape{Rect{0, 0, 2, 2}}, ImageBrush{Image::of(9, 2, 2, pixels)}, Affine::identity());
    EXPECT_EQ(canvas.device_pixel(0, 0), (std::array<int, 3>{10, 20, 30}));
    EXPECT_EQ(canvas.device_pixel(1, 0), (std::array<int, 3>{40, 50, 60}));
    EXPECT_EQ(canvas.device_pixel(0, 1), (std::array<int, 3>{10, 20, 30}));
    EXPECT_EQ(canvas.device_pixel(1, 1), (std::array<int, 3>{100, 50, 25})) << "half of each over black";
}

TEST(CairoScene, ADegenerateTransformDrawsNothingAndSparesTheRestOfTheFrame) {
    // A picture scaled to fit a zero-wide area gets scale 0; the frame must go on.
    const Affine kDegenerate[] = {Affine::scale(0), Affine{1, 0, 0, std::numeric_limits<double>::quiet_NaN(), 0, 0}};
    for (const auto& transform : kDegenerate) {
        Canvas canvas(4, 4, 1.0);
        canvas.scene().fill(RectShape{Rect{0, 0, 2, 1}}, ImageBrush{red_blue(1)}, transform);
        canvas.scene().stroke(Line{{0, 0}, {4, 0}}, 1, Color{0, 0, 1, 1}, transform);
        canvas.scene().fill(RectShape{Rect{0, 2, 4, 4}}, Color{1, 0, 0, 1}, Affine::identity());
        EXPECT_EQ(canvas.device_pixel(1, 3), kRed);
    }
}

TEST(CairoScene, ImageFilterIsChosenPerDraw) {
    struct Case {
        const char* name;
        ImageFilter filter;
        double scale;
        bool crisp;
    };
    constexpr Case kCases[] = {
        {"auto at 1:1", ImageFilter::Auto, 1, true},
        {"auto scaled up", ImageFilter::Auto, 4, false},
        {"nearest scaled up", ImageFilter::Nearest, 4, true},
        {"smooth at 1:1", ImageFilter::Smooth, 1, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // At display scale 2 the boundary between the two image pixels falls between device
        // pixels 2s-1 and 2s; interpolation shows there as a mix of red and blue.
        Canvas canvas(8, 4, 2.0);
        const Affine transform = Affine::scale(c.scale);
        canvas.scene().fill(RectShape{Rect{0, 0, 2, 1}}, ImageBrush{red_blue(7), c.filter}, transform);
        const int boundary = static_cast<int>(2 * c.scale);
        const bool crisp = canvas.device_pixel(boundary - 1, 0) == kRed && canvas.device_pixel(boundary, 0) == kBlue;
        EXPECT_EQ(crisp, c.crisp);

        RecordingScene recording;
        recording.fill(RectShape{Rect{0, 0, 2, 1}}, ImageBrush{red_blue(7), c.filter}, transform);
        const auto& fill = std::get<RecordingScene::Fill>(recording.ops()[0]);
        EXPECT_EQ(fill.filter, c.crisp ? ImageFilter::Nearest : ImageFilter::Smooth);
    }
    RecordingScene recording;
    recording.fill(RectShape{}, Color{}, Affine::identity());
    EXPECT_EQ(std::get<RecordingScene::Fill>(recording.ops()[0]).filter, std::nullopt);
}

TEST(CairoScene, AScaledPictureLandsWhereItsTransformSaysInsideTheClip) {
    constexpr std::array<int, 3> kBlack{0, 0, 0};
    Canvas canvas(8, 4, 1.0);
    const Affine placed{2, 0, 0, 2, 1, 1}; // twice the size, one pixel in
    canvas.scene().push_clip(Rect{0, 0, 4, 4});
    canvas.scene().fill(RectShape{Rect{0, 0, 2, 1}}, ImageBrush{red_blue(3), ImageFilter::Smooth}, placed);
    canvas.scene().pop_clip();
    EXPECT_EQ(canvas.device_pixel(0, 1), kBlack);
    EXPECT_EQ(canvas.device_pixel(1, 1), kRed);
    EXPECT_EQ(canvas.device_pixel(1, 2), kRed);
    EXPECT_EQ(canvas.device_pixel(1, 3), kBlack) << "two rows high";
    EXPECT_EQ(canvas.device_pixel(4, 1), kBlack) << "the clip still holds";
    canvas.scene().fill(RectShape{Rect{0, 0, 2, 1}}, ImageBrush{red_blue(3), ImageFilter::Smooth}, placed);
    EXPECT_EQ(canvas.device_pixel(4, 1), kBlue);
}

TEST(CairoScene, StrokesFollowTheirTransform) {
    Canvas canvas(40, 40, 1.0);
    // A horizontal line at y = 5 moved by (10, 20) and drawn 2 wide: it covers rows 24 and 25.
    canvas.scene().stroke(Line{{0, 5}, {10, 5}}, 2, Color{1, 0, 0, 1}, Affine::translate(10, 20));
    EXPECT_EQ(canvas.device_pixel(15, 24), kRed);
    EXPECT_EQ(canvas.device_pixel(15, 25), kRed);
    EXPECT_NE(canvas.device_pixel(5, 5), kRed);
    // Scaled by 3, the width scales too: 1 wide becomes 3 wide around y = 30.
    canvas.scene().stroke(Line{{0, 10}, {10, 10}}, 1, Color{0, 0, 1, 1}, Affine::scale(3));
    for (int y : {29, 30}) {
        EXPECT_EQ(canvas.device_pixel(15, y), kBlue) << y;
    }
    EXPECT_NE(canvas.device_pixel(15, 32), kBlue);

    RecordingScene recording;
    recording.stroke(Line{}, 1, Color{}, Affine::translate(3, 4));
    recording.stroke(Line{}, 1, Color{});
    EXPECT_EQ(std::get<RecordingScene::Stroke>(recording.ops()[0]).transform, Affine::translate(3, 4));
    EXPECT_EQ(std::get<RecordingScene::Stroke>(recording.ops()[1]).transform, Affine::identity());
}

namespace {

/// The bytes of a surface, row by row without padding.
std::vector<std::uint8_t> surface_bytes(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> out;
    for (int y = 0; y < height; ++y) {
        out.insert(out.end(), data + static_cast<std::size_t>(y) * stride,
                   data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(width) * 4);
    }
    return out;
}

/// A native-layout picture with detail everywhere; `seed` changes every pixel of rows in
/// [first, end).
std::shared_ptr<std::vector<std::uint8_t>> native_picture(int width, int height, int first = 0, int end = 0,
                                                          int seed = 0) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const int s = y >= first && y < end ? seed : 0;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = pixels->data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 7 + s);
            p[1] = static_cast<std::uint8_t>(y * 5 + s * 3);
            p[2] = static_cast<std::uint8_t>((x ^ y) + s);
            p[3] = 255;
        }
    }
    return pixels;
}

} // namespace

TEST(ImageCache, ANativePictureThatFollowsAnotherMendsOnlyItsChangedRows) {
    // A 300 by 200 picture scaled down and up; the next picture changes some rows. Its scaled
    // copy, mended from the one before, must equal a copy made from scratch, and the pixels are
    // read where they are, not converted.
    struct Case {
        const char* name;
        int scaled_width;
        int scaled_height;
        int first;
        int end;
    };
    constexpr Case kCases[] = {
        {"shrunk, one row", 213, 142, 77, 78},
        {"shrunk, top rows", 213, 142, 0, 9},
        {"shrunk, bottom rows", 150, 100, 190, 200},
        {"enlarged, middle", 640, 427, 100, 131},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto before = native_picture(300, 200);
        const auto after = native_picture(300, 200, c.first, c.end, 91);
        ImageCache mended;
        const Image first = Image::of<std::vector<std::uint8_t>>(1, 300, 200, before, PixelLayout::Native);
        cairo_surface_t* source = mended.surface_for(first);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(cairo_image_surface_get_data(source), before->data()) << "drawn from the picture's own pixels";
        ASSERT_NE(mended.scaled_for(first, c.scaled_width, c.scaled_height), nullptr);
        mended.end_frame();

        Image next = Image::of<std::vector<std::uint8_t>>(2, 300, 200, after, PixelLayout::Native);
        next.base = 1;
        next.changed = std::make_shared<const std::vector<Rect>>(
            std::vector<Rect>{Rect{0, static_cast<double>(c.first), 300, static_cast<double>(c.end)}});
        cairo_surface_t* scaled = mended.scaled_for(next, c.scaled_width, c.scaled_height);
        ASSERT_NE(scaled, nullptr);
        EXPECT_EQ(mended.size(), 1u) << "the picture before is let go at once";

        ImageCache fresh;
        const Image alone = Image::of<std::vector<std::uint8_t>>(3, 300, 200, after, PixelLayout::Native);
        cairo_surface_t* expected = fresh.scaled_for(alone, c.scaled_width, c.scaled_height);
        ASSERT_NE(expected, nullptr);
        // Resampling a part places the source through a matrix of its own, whose fixed-point
        // rounding may move a value by one; a row left from the picture before is far off.
        const auto got = surface_bytes(scaled);
        const auto want = surface_bytes(expected);
        ASSERT_EQ(got.size(), want.size());
        int worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            worst = std::max(worst, std::abs(static_cast<int>(got[i]) - static_cast<int>(want[i])));
        }
        EXPECT_LE(worst, 1);
    }
}
