/*
 * Checks two colour rules: how an alpha fraction becomes a stored byte, and which roles in the
 * dark theme and terminal palette share a colour.
 */
#include <gtest/gtest.h>

#include "platform/ui/Theme.h"

using namespace pemu_ui;

TEST(Theme, AlphaIsTruncatedToWholeBytes) {
    const Color base = Color::rgb8(10, 20, 30);
    struct Case {
        double alpha;
        int byte;
    };
    // Each case pairs an alpha with the byte the test expects. 0.26 × 255 = 66.3 gives 66 and 0.62
    // × 255 = 158.1 gives 158, so the fraction is dropped. 1.7 and -0.5 clamp to 255 and 0.
    constexpr Case kCases[] = {{0.26, 66}, {0.62, 158}, {1.0, 255}, {1.7, 255}, {-0.5, 0}, {0.0, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.alpha);
        const Color out = with_alpha(base, c.alpha);
        EXPECT_DOUBLE_EQ(out.a, c.byte / 255.0);
        // Changing alpha must leave the colour channels as they were.
        EXPECT_DOUBLE_EQ(out.r, 10 / 255.0);
    }
}

TEST(Theme, RolesThatShareAColourAreEqual) {
    const auto& c = Colors::dark();
    EXPECT_EQ(c.online, c.kind_ssh);
    EXPECT_EQ(c.offline, c.error);
    EXPECT_EQ(c.warning, c.kind_rdp);
    EXPECT_EQ(TerminalPalette::dark().indexed[16], Color::rgb8(0, 0, 0));
    EXPECT_EQ(TerminalPalette::dark().indexed[231], Color::rgb8(255, 255, 255));
}
