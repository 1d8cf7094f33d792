/*
 * Checks parse_launch_options on argument lists without a program name: which flags it accepts,
 * why it rejects others, and when a run is headless. Rejections are matched by a fragment of the
 * error text, so each case fixes which option the message names without fixing its exact wording.
 * --size and --scale are taken only alongside an output file, either --screenshot or
 * --dump-accessibility. An unset size stays 0.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/LaunchOptions.h"

using pemu_ui::launch::parse_launch_options;

namespace {
// Takes the vector by value so brace lists of string literals can be passed straight in.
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
    // No arguments give an empty surface and no screenshot path.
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
    // A size must be WxH with both parts positive and under a limit that 20000 exceeds. A scale
    // must be a positive number, with nan rejected. An empty dump file name gets a different
    // message from a missing one, and the two outputs may not share a path.
    const Case cases[] = {
        {{"--bogus"}, "unknown argument"},
        {{"--surface"}, "needs a value"},
        {{"--screenshot", "a.png", "--size", "0x10"}, "--size"},
        {{"--screenshot", "a.png", "--size", "10"}, "--size"},
        {{"--screenshot", "a.png", "--size", "20000x10"}, "--size"},
        {{"--screenshot", "a.png", "--scale", "0"}, "--scale"},
        {{"--screenshot", "a.png", "--scale", "nan"}, "--scale"},
        {{"--size", "100x100"}, "only with --screenshot"},
        {{"--scale", "2"}, "only with --screenshot or --dump-accessibility"},
        {{"--dump-accessibility"}, "--dump-accessibility needs a value"},
        {{"--dump-accessibility", ""}, "--dump-accessibility needs a file name"},
        {{"--dump-accessibility", "t.json", "--size", "0x10"}, "--size"},
        {{"--screenshot", "same", "--dump-accessibility", "same"}, "need different files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fragment);
        auto options = parse(c.args);
        ASSERT_FALSE(options.has_value());
        EXPECT_NE(options.error().find(c.fragment), std::string::npos) << options.error();
    }
}

TEST(LaunchOptions, EitherOutputFileMakesTheRunHeadlessWithSizeAndScale) {
    struct Case {
        std::vector<const char*> args;
        const char* screenshot; ///< nullptr: none
        const char* tree;       ///< nullptr: none
        int width;
    };
    // Either output alone makes the run headless, and flag order does not matter. Width stays 0
    // unless --size is given, and --surface alone does not make the run headless.
    const Case cases[] = {
        {{"--surface", "form", "--dump-accessibility", "tree.json"}, nullptr, "tree.json", 0},
        {{"--dump-accessibility", "tree.json", "--size", "640x480", "--scale", "2"}, nullptr, "tree.json", 640},
        {{"--size", "640x480", "--dump-accessibility", "tree.json", "--screenshot", "out.png"}, "out.png", "tree.json", 640},
        {{"--screenshot", "out.png"}, "out.png", nullptr, 0},
        {{"--surface", "form"}, nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto options = parse(c.args);
        ASSERT_TRUE(options.has_value()) << options.error();
        EXPECT_EQ(options->screenshot_path, c.screenshot ? std::optional<std::string>(c.screenshot) : std::nullopt);
        EXPECT_EQ(options->accessibility_path, c.tree ? std::optional<std::string>(c.tree) : std::nullopt);
        EXPECT_EQ(options->headless(), c.screenshot != nullptr || c.tree != nullptr);
        EXPECT_EQ(options->width, c.width);
    }
}

TEST(LaunchOptions, UsageNamesEveryOption) {
    // Each option is searched for together with its placeholder, so the usage text must show the
    // value form as well.
    const auto usage = pemu_ui::launch::launch_usage("remote");
    for (const char* option : {"--surface NAME", "--screenshot FILE.png", "--dump-accessibility FILE.json",
                               "--size WxH", "--scale S"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(usage.find(option), std::string::npos) << usage;
    }
}
