#include <gtest/gtest.h>

#include <cairo.h>

#include "fixtures/TestSupport.h"
#include "platform/ui/Headless.h"

using namespace pemu_ui;

namespace {

/// Animates for a fixed number of ticks, then paints its left half red and settles.
class SettlingWidget final : public Widget {
public:
    SettlingWidget(int frames_to_settle, std::shared_ptr<int> paints)
        : m_frames_left(frames_to_settle), m_paints(std::move(paints)) {}
    std::string_view type_name() const override { return "test::SettlingWidget"; }
    void apply_layout(const Rect& bounds, double) override { m_bounds = bounds; }
    void tick(Clock::time_point) override {
        if (m_started && m_frames_left > 0) {
            --m_frames_left;
        }
        m_started = true;
    }
    void paint(Scene& scene, TextRenderer&) override {
        ++*m_paints;
        if (m_frames_left > 0) {
            return;
        }
        scene.fill(RectShape{Rect{0, 0, m_bounds.width() / 2, m_bounds.height()}}, Color::rgb8(255, 0, 0));
    }
    bool wants_another_frame() const override { return m_frames_left > 0; }
private:
    int m_frames_left;
    bool m_started = false;
    std::shared_ptr<int> m_paints;
    Rect m_bounds;
};

std::array<int, 3> pixel_at(cairo_surface_t* surface, int x, int y) {
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

} // namespace

TEST(Headless, RendersTheFirstSettledFrameAtTheRequestedSizeAndScale) {
    test_support::TempDir dir;
    auto paints = std::make_shared<int>(0);
    AppDescriptor descriptor;
    descriptor.initial_window_size = [] { return Size{1280, 800}; };
    descriptor.construct = [&](const LaunchContext& context) -> std::unique_ptr<Widget> {
        EXPECT_EQ(context.review_surface, "form");
        return std::make_unique<SettlingWidget>(3, paints);
    };
    launch::LaunchOptions options;
    options.surface = "form";
    options.screenshot_path = dir.file("out.png");
    options.width = 200;
    options.height = 100;
    options.scale = 2;
    auto written = launch::render_screenshot(descriptor, options);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*paints, 4); // three animated frames, then the settled one

    cairo_surface_t* png = cairo_image_surface_create_from_png(options.screenshot_path->c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 400);
    EXPECT_EQ(cairo_image_surface_get_height(png), 200);
    EXPECT_EQ(pixel_at(png, 10, 10), (std::array<int, 3>{255, 0, 0}));  // settled content
    EXPECT_NE(pixel_at(png, 390, 10), (std::array<int, 3>{255, 0, 0})); // right half is background
    cairo_surface_destroy(png);
}

TEST(Headless, UnwritablePathFailsWithTheFileName) {
    AppDescriptor descriptor;
    descriptor.construct = [](const LaunchContext&) -> std::unique_ptr<Widget> {
        return std::make_unique<SettlingWidget>(0, std::make_shared<int>(0));
    };
    launch::LaunchOptions options;
    options.screenshot_path = "/nonexistent-folder/out.png";
    auto written = launch::render_screenshot(descriptor, options);
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find("/nonexistent-folder/out.png"), std::string::npos);
}
