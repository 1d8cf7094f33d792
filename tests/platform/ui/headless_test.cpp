/*
 * Drives launch::render_headless with small test widgets and checks what it writes. One output is
 * a PNG of the first frame in which the widget wants no further frame, at the requested logical
 * size times the scale. The other is a JSON accessibility dump of that same frame. The widgets
 * count ticks down after their first tick and paint a red left half only once settled, so the red
 * pixel and the paint count in the dump show which frame was captured. Other cases check that
 * unwritable paths fail with a one-line message naming the file, and that run_or_exit turns such
 * failures into exit statuses.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/TestSupport.h"
#include "platform/ui/Headless.h"
#include "platform/ui/Launch.h"

using namespace pemu_ui;

namespace {

/// Animates for a fixed number of ticks, then paints its left half red and settles.
class SettlingWidget final : public Widget {
public:
    // paints is shared because the launcher takes ownership of the widget, and the test reads the
    // count after render_headless returns.
    SettlingWidget(int frames_to_settle, std::shared_ptr<int> paints)
        : m_frames_left(frames_to_settle), m_paints(std::move(paints)) {}
    std::string_view type_name() const override { return "test::SettlingWidget"; }
    void apply_layout(const Rect& bounds, double) override { m_bounds = bounds; }
    // The first tick only marks the widget started; each later tick lowers the count until zero.
    // With a tick before each paint, 3 frames to settle gives counts 3, 2, 1, 0 at four paints,
    // and the fourth is the first settled one.
    void tick(Clock::time_point) override {
        if (m_started && m_frames_left > 0) {
            --m_frames_left;
        }
        m_started = true;
    }
    void paint(Scene& scene, TextRenderer&) override {
        ++*m_paints;
        // Unsettled paints are counted but draw nothing, so any red in the screenshot can only
        // come from a settled frame.
        if (m_frames_left > 0) {
            return;
        }
        // Bounds are logical. In a 200 by 100 window this fills x from 0 to 100, which at scale 2
        // is pixels 0 to 200 of a 400-pixel-wide image.
        scene.fill(RectShape{Rect{0, 0, m_bounds.width() / 2, m_bounds.height()}}, Color::rgb8(255, 0, 0));
    }
    // The tests expect the capture to come from the first frame for which this is false.
    bool wants_another_frame() const override { return m_frames_left > 0; }
private:
    int m_frames_left;
    bool m_started = false;
    std::shared_ptr<int> m_paints;
    Rect m_bounds;
};

/// Settles like SettlingWidget and describes itself with a fixed tree whose varying parts
/// show which frame it came from: the window takes the laid-out bounds, and the button's label
/// and bounds are those of the latest paint.
class TreeWidget final : public Widget {
public:
    explicit TreeWidget(int frames_to_settle) : m_frames_left(frames_to_settle) {}
    std::string_view type_name() const override { return "test::TreeWidget"; }
    void apply_layout(const Rect& bounds, double) override { m_bounds = bounds; }
    void tick(Clock::time_point) override {
        if (m_started && m_frames_left > 0) {
            --m_frames_left;
        }
        m_started = true;
    }
    void paint(Scene& scene, TextRenderer&) override {
        ++m_paints;
        // The button grows one unit taller per paint, so its bounds, like its label, show which
        // paint the dump came from. The fourth paint gives Rect{10, 10, 64.5, 14}.
        m_button = Rect{10, 10, 64.5, 10.0 + m_paints};
        if (m_frames_left == 0) {
            scene.fill(RectShape{Rect{0, 0, m_bounds.width() / 2, m_bounds.height()}}, Color::rgb8(255, 0, 0));
        }
    }
    bool wants_another_frame() const override { return m_frames_left > 0; }
    // Built from the latest paint's state. A dump from any frame but the settled one would differ
    // from settled_dump in label, bounds or toggled flag.
    std::optional<AccessNode> accessibility_node() const override {
        AccessNode button = AccessNode::of(AccessRole::ToggleButton, "paint " + std::to_string(m_paints))
                                .identified("remote.nav.toggle", true);
        button.bounds = m_button;
        // Toggled only once settled, so an early frame's dump shows it off.
        button.toggled = m_frames_left == 0;
        AccessNode root = AccessNode::of(AccessRole::Window, "Remote").with_children({std::move(button)});
        // The root takes the laid-out bounds, which is how the dump shows whether the requested
        // size or the descriptor's initial size was used.
        root.bounds = m_bounds;
        return root;
    }

private:
    int m_frames_left;
    bool m_started = false;
    int m_paints = 0;
    Rect m_bounds;
    std::optional<Rect> m_button;
};

/// The expected dump: the tree the widget describes once it has settled after `frames` paints
/// of a `width` by `height` window.
std::string settled_dump(int frames, double width, double height) {
    // Rebuilds what TreeWidget reports after `frames` paints in the settled state. Comparing whole
    // files checks both the JSON text and which frame was dumped, and the trailing newline is part
    // of the expected contents.
    AccessNode button = AccessNode::of(AccessRole::ToggleButton, "paint " + std::to_string(frames))
                            .identified("remote.nav.toggle", true);
    button.bounds = Rect{10, 10, 64.5, 10.0 + frames};
    button.toggled = true;
    AccessNode root = AccessNode::of(AccessRole::Window, "Remote").with_children({std::move(button)});
    root.bounds = Rect{0, 0, width, height};
    return access_tree_json(root) + "\n";
}

AppDescriptor tree_descriptor(int frames_to_settle) {
    AppDescriptor descriptor;
    // Takes effect only when no size is requested: the second dump case sets width and height to 0
    // and expects a 1280 by 800 root.
    descriptor.initial_window_size = [] { return Size{1280, 800}; };
    descriptor.construct = [frames_to_settle](const LaunchContext&) -> std::unique_ptr<Widget> {
        return std::make_unique<TreeWidget>(frames_to_settle);
    };
    return descriptor;
}

// Reads one pixel of a cairo image surface. Rows lie stride bytes apart, and each 32-bit pixel
// holds red, green and blue in bits 16–23, 8–15 and 0–7. Alpha is dropped, so opaque red reads
// back as {255, 0, 0}.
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
        // The --surface value reaches the widget's constructor through the launch context.
        EXPECT_EQ(context.review_surface, "form");
        return std::make_unique<SettlingWidget>(3, paints);
    };
    launch::LaunchOptions options;
    options.surface = "form";
    options.screenshot_path = dir.file("out.png");
    options.width = 200;
    options.height = 100;
    options.scale = 2;
    auto written = launch::render_headless(descriptor, options);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*paints, 4); // three animated frames, then the settled one

    cairo_surface_t* png = cairo_image_surface_create_from_png(options.screenshot_path->c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    // 200 by 100 logical pixels at scale 2 make a 400 by 200 image.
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
    // A missing folder makes the write fail; the error must contain the path as given.
    options.screenshot_path = "/nonexistent-folder/out.png";
    auto written = launch::render_headless(descriptor, options);
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find("/nonexistent-folder/out.png"), std::string::npos);
}

TEST(HeadlessAccessibility, DumpsTheTreeOfTheFirstSettledFrameAtTheRequestedSize) {
    test_support::TempDir dir;
    launch::LaunchOptions options;
    options.accessibility_path = dir.file("tree.json");
    options.width = 200;
    options.height = 100;
    // tree_descriptor(3) settles at its fourth paint, just as SettlingWidget(3) did above, hence
    // settled_dump(4, 200, 100).
    auto written = launch::render_headless(tree_descriptor(3), options);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(test_support::read_file(*options.accessibility_path), settled_dump(4, 200, 100));
    // Nothing else is written: no picture was asked for.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    // Without --size the descriptor's initial size is laid out.
    options.width = 0;
    options.height = 0;
    // tree_descriptor(0) is settled from the start, so its single paint yields "paint 1".
    written = launch::render_headless(tree_descriptor(0), options);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(test_support::read_file(*options.accessibility_path), settled_dump(1, 1280, 800));
}

TEST(HeadlessAccessibility, ScreenshotAndTreeComeFromTheSameSettledFrame) {
    test_support::TempDir dir;
    launch::LaunchOptions options;
    options.screenshot_path = dir.file("out.png");
    options.accessibility_path = dir.file("tree.json");
    options.width = 200;
    options.height = 100;
    // At scale 2 the image doubles to 400 wide while the tree keeps the 200 by 100 logical bounds.
    options.scale = 2;
    auto written = launch::render_headless(tree_descriptor(3), options);
    ASSERT_TRUE(written.has_value()) << written.error();
    // Bounds stay in logical pixels whatever the scale.
    EXPECT_EQ(test_support::read_file(*options.accessibility_path), settled_dump(4, 200, 100));

    cairo_surface_t* png = cairo_image_surface_create_from_png(options.screenshot_path->c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 400);
    EXPECT_EQ(pixel_at(png, 10, 10), (std::array<int, 3>{255, 0, 0})); // the settled frame, as in the tree
    cairo_surface_destroy(png);
}

TEST(HeadlessAccessibility, AWidgetWithoutATreeWritesNull) {
    test_support::TempDir dir;
    AppDescriptor descriptor;
    descriptor.construct = [](const LaunchContext&) -> std::unique_ptr<Widget> {
        return std::make_unique<SettlingWidget>(0, std::make_shared<int>(0));
    };
    launch::LaunchOptions options;
    options.accessibility_path = dir.file("tree.json");
    // SettlingWidget does not override accessibility_node. For that case the expected file holds
    // the JSON literal null plus a newline.
    auto written = launch::render_headless(descriptor, options);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(test_support::read_file(*options.accessibility_path), "null\n");
}

TEST(HeadlessAccessibility, UnwritableDumpFailsWithTheFileName) {
    test_support::TempDir dir;
    struct Case {
        std::string path;
        std::string fragment;
    };
    // Two kinds of failure: a missing parent folder, and a path that is an existing directory.
    // Each message must quote the path and the system's reason on one line.
    const Case cases[] = {
        {"/nonexistent-folder/tree.json", "cannot write /nonexistent-folder/tree.json: No such file or directory"},
        {dir.path(), "cannot write " + dir.path() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        launch::LaunchOptions options;
        options.accessibility_path = c.path;
        auto written = launch::render_headless(tree_descriptor(0), options);
        ASSERT_FALSE(written.has_value());
        EXPECT_NE(written.error().find(c.fragment), std::string::npos) << written.error();
        EXPECT_EQ(written.error().find('\n'), std::string::npos) << "one line";
    }
}

TEST(HeadlessAccessibility, LauncherExitsWithTheScreenshotStatuses) {
    // The threadsafe style re-executes the test binary for each death test instead of forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const AppDescriptor descriptor = tree_descriptor(0);
    struct Case {
        std::vector<const char*> argv;
        int status;
        const char* message;
    };
    // A missing value is a usage error with status 2 followed by the usage text. An unwritable
    // output is a runtime failure with status 1. Each message is a regular expression matched
    // against stderr, prefixed by the program name from argv[0].
    const Case cases[] = {
        {{"remote", "--dump-accessibility"}, 2, "remote: --dump-accessibility needs a value\nusage: remote"},
        {{"remote", "--dump-accessibility", "/nonexistent-folder/tree.json"}, 1,
         "remote: cannot write /nonexistent-folder/tree.json: No such file or directory\n"},
        {{"remote", "--screenshot", "/nonexistent-folder/out.png"}, 1, "remote: cannot write /nonexistent-folder/out.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.back());
        EXPECT_EXIT(launch::run_or_exit(descriptor, static_cast<int>(c.argv.size()), c.argv.data()),
                    ::testing::ExitedWithCode(c.status), c.message);
    }
}
