#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/LaunchOptions.h"

using pemu_ui::launch::parse_launch_options;

namespace {
auto parse(std::vector<const char*> args) { return parse_launch_options(args); }
} // namespace

TEST(LaunchOptions, AcceptsSurfaceAndScreenshotSettings) {
    auto options = parse({"--surface", "form", "--screenshot", "out.png", "--size", "640x480", "--scale", "2"});
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(options->surface, "form");
    EXPECT_EQ(options->screenshot_path, "out.png");
    EXPECT_EQ(options->width, 640);
    EXPECT_EQ(options->height, 480);
    EXPECT_EQ(options->scale, 2.0);
    auto plain = parse({});
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->surface.empty());
    EXPECT_FALSE(plain->screenshot_path.has_value());
}

TEST(LaunchOptions, RejectsBadArgumentsWithAReason) {
    struct Case {
        std::vector<const char*> args;
        const char* fragment;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown argument"},
        {{"--surface"}, "needs a value"},
        {{"--screenshot", "a.png", "--size", "0x10"}, "--size"},
        {{"--screenshot", "a.png", "--size", "10"}, "--size"},
        {{"--screenshot", "a.png", "--size", "20000x10"}, "--size"},
        {{"--screenshot", "a.png", "--scale", "0"}, "--scale"},
        {{"--screenshot", "a.png", "--scale", "nan"}, "--scale"},
        {{"--size", "100x100"}, "only with --screenshot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fragment);
        auto options = parse(c.args);
        ASSERT_FALSE(options.has_value());
        EXPECT_NE(options.error().find(c.fragment), std::string::npos) << options.error();
    }
}
