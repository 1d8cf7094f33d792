// The running window must match what is installed for it: the desktop pairs a window with its
// menu entry by the window's class (X11) or app id (Wayland), and shows the window's own icon in
// task bars. These tests check the toolkit's side generically and then the real program in a
// virtual X server.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/AppDescriptor.h"
#include "fixtures/TestSupport.h"
#include "fixtures/WindowProcess.h"
#include "fixtures/Xvfb.h"
#include "install/X11WindowProbe.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowIdentity.h"
#include "fixtures/ScopedEnv.h"

namespace {

constexpr std::string_view kAppId = "so.pemu.remote";
/// Failure limit for the window's properties to appear on a loaded machine.
constexpr auto kPropertyLimit = std::chrono::seconds(30);

using test_support::ScopedEnv;

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

struct Rgba {
    int r, g, b, a;
};

Rgba pixel(const std::vector<std::uint8_t>& rgba, int side, int x, int y) {
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

Rgba opaque(const pemu_ui::Color& c) {
    return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
            static_cast<int>(std::lround(c.b * 255)), 255};
}

void expect_near(const Rgba& actual, const Rgba& expected) {
    EXPECT_NEAR(actual.r, expected.r, 1);
    EXPECT_NEAR(actual.g, expected.g, 1);
    EXPECT_NEAR(actual.b, expected.b, 1);
    EXPECT_NEAR(actual.a, expected.a, 1);
}

/// Whether `node` or a node below it, other than the window itself, has painted bounds.
bool has_painted_node(const nlohmann::json& node, bool is_root) {
    if (!node.is_object()) {
        return false;
    }
    if (!is_root && node.contains("bounds")) {
        return true;
    }
    const auto children = node.find("children");
    if (children == node.end() || !children->is_array()) {
        return false;
    }
    return std::any_of(children->begin(), children->end(),
                       [](const nlohmann::json& child) { return has_painted_node(child, false); });
}

/// Whether the window has put a frame on the screen: its tree carries the bounds of what the
/// last paint drew only after a paint, and the window answers between frames, after that
/// frame was shown.
bool painted_a_frame(const test_support::WindowProcess& window) {
    std::string output;
    if (window.ctl({"tree", "--json"}, &output) != 0) {
        return false;
    }
    const auto tree = nlohmann::json::parse(output, nullptr, false);
    return !tree.is_discarded() && has_painted_node(tree, true);
}

TEST(WindowIdentity, AnnouncesTheAppIdToBothVideoDriversButKeepsTheUsersChoice) {
    {
        ScopedEnv x11("SDL_VIDEO_X11_WMCLASS", nullptr);
        ScopedEnv wayland("SDL_VIDEO_WAYLAND_WMCLASS", nullptr);
        pemu_ui::announce_app_id(kAppId);
        EXPECT_EQ(env_or_empty("SDL_VIDEO_X11_WMCLASS"), kAppId);
        EXPECT_EQ(env_or_empty("SDL_VIDEO_WAYLAND_WMCLASS"), kAppId);
    }
    {
        ScopedEnv x11("SDL_VIDEO_X11_WMCLASS", "chosen.by.user");
        ScopedEnv wayland("SDL_VIDEO_WAYLAND_WMCLASS", nullptr);
        pemu_ui::announce_app_id(kAppId);
        EXPECT_EQ(env_or_empty("SDL_VIDEO_X11_WMCLASS"), "chosen.by.user");
        EXPECT_EQ(env_or_empty("SDL_VIDEO_WAYLAND_WMCLASS"), kAppId);
    }
    {
        ScopedEnv x11("SDL_VIDEO_X11_WMCLASS", nullptr);
        pemu_ui::announce_app_id("");
        EXPECT_EQ(std::getenv("SDL_VIDEO_X11_WMCLASS"), nullptr);
    }
}

TEST(WindowIdentity, IconKeepsStraightAlphaAndIsEmptyWithoutADrawing) {
    pemu_ui::AppDescriptor descriptor;
    EXPECT_TRUE(pemu_ui::render_app_icon(descriptor, 32).empty());

    // A half-transparent red left half: Cairo keeps it premultiplied, the window wants it straight.
    descriptor.paint_icon = [](pemu_ui::Scene& scene, double side) {
        scene.fill(pemu_ui::RectShape{pemu_ui::Rect{0, 0, side / 2, side}},
                   pemu_ui::Color::rgb8(255, 0, 0, 128));
    };
    constexpr int kSide = 32;
    const auto rgba = pemu_ui::render_app_icon(descriptor, kSide);
    ASSERT_EQ(rgba.size(), std::size_t{kSide * kSide * 4});
    expect_near(pixel(rgba, kSide, 4, 4), {255, 0, 0, 128});
    EXPECT_EQ(pixel(rgba, kSide, 28, 4).a, 0);

    for (int side : {0, -1, 100000}) {
        SCOPED_TRACE(side);
        EXPECT_TRUE(pemu_ui::render_app_icon(descriptor, side).empty());
    }
}

TEST(WindowIdentity, ApplicationIconIsTheRailMarkInTheAccentColour) {
    const auto& descriptor = remote::app::app_descriptor();
    EXPECT_EQ(descriptor.app_id, kAppId);
    constexpr int kSide = 128; // the grid of the installed SVG icon, one pixel per unit
    const auto rgba = pemu_ui::render_app_icon(descriptor, kSide);
    ASSERT_EQ(rgba.size(), std::size_t{kSide * kSide * 4});
    const auto& colors = pemu_ui::Colors::dark();
    struct Case {
        int x, y;
        const char* where;
    };
    constexpr Case kAccent[] = {{64, 60, "screen"}, {30, 40, "screen's left"}, {64, 101, "stand"}};
    for (const auto& c : kAccent) {
        SCOPED_TRACE(c.where);
        expect_near(pixel(rgba, kSide, c.x, c.y), opaque(colors.accent));
    }
    constexpr Case kPanel[] = {
        {10, 64, "left of the screen"}, {40, 102, "beside the stand"}, {64, 115, "below the stand"}};
    for (const auto& c : kPanel) {
        SCOPED_TRACE(c.where);
        expect_near(pixel(rgba, kSide, c.x, c.y), opaque(colors.panel));
    }
    EXPECT_EQ(pixel(rgba, kSide, 0, 0).a, 0) << "the corners stay transparent";
}

TEST(WindowIdentity, RealWindowCarriesTheAppIdAsItsClassAndTheIcon) {
    std::string why;
    auto xvfb = test_support::Xvfb::start({}, &why);
    ASSERT_NE(xvfb, nullptr) << why;
    test_support::TempDir temp;
    // The window inherits a home folder of the test's own.
    ScopedEnv home("HOME", temp.path().c_str());
    const auto options =
        test_support::WindowProcess::Options::in_folder(temp, xvfb->display(), REMOTE_BINARY, REMOTE_CTL_BINARY);
    auto window = test_support::WindowProcess::start(options, &why);
    ASSERT_NE(window, nullptr) << why;

    // The class is set when the window is created and the icon just after it, so both are waited for.
    std::optional<test_support::X11WindowIdentity> identity;
    const auto complete = [&] { return identity && !identity->icon_sizes.empty(); };
    test_support::wait_until(
        [&] {
            identity = test_support::read_window_identity(xvfb->display(), window->pid());
            return complete();
        },
        kPropertyLimit);
    ASSERT_TRUE(identity) << "no window of the program; its log:\n" << window->log();
    EXPECT_EQ(identity->res_name, kAppId);
    EXPECT_EQ(identity->res_class, kAppId);
    ASSERT_FALSE(identity->icon_sizes.empty()) << "the window has no icon";
    EXPECT_EQ(identity->icon_sizes.front().first, identity->icon_sizes.front().second)
        << "the icon is square";

    // Frames reach X as shared-memory images: no OpenGL driver is loaded only to upload them.
    // A driver would be loaded when the first frame goes to the screen, so the maps are read
    // once the window has painted: a node's bounds come only from a painted frame.
    ASSERT_TRUE(test_support::wait_until([&] { return painted_a_frame(*window); }, kPropertyLimit))
        << "the window never painted; its log:\n"
        << window->log();
    const auto maps = test_support::read_file("/proc/" + std::to_string(window->pid()) + "/maps").value_or("");
    ASSERT_FALSE(maps.empty());
    for (const char* gl : {"_dri.so", "libGLX", "libEGL"}) {
        EXPECT_EQ(maps.find(gl), std::string::npos) << "the window loaded " << gl;
    }
}

} // namespace
