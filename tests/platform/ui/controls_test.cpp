/*
 * Tests the toolkit's painting and interaction helpers against a RecordingScene, which records the
 * fill, stroke and text operations it is given. The helpers at the top pick fills or strokes out
 * of that record, so assertions can inspect shapes, brushes and colours in the order they were
 * drawn. The tests cover the flap easing curves, the tooltip host's delay and repaint rules,
 * surface primitives, theme lift, button painting and toggle-group layout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ui/Button.h"
#include "platform/ui/FlapState.h"
#include "platform/ui/RecordingScene.h"
#include "platform/ui/ShellChrome.h"
#include "platform/ui/Surfaces.h"
#include "platform/ui/Theme.h"
#include "platform/ui/ToggleGroup.h"
#include "platform/ui/TooltipHost.h"

using namespace pemu_ui;

namespace {

// Keeps only Fill operations, in recorded order, so index 0 is the first fill drawn.
std::vector<RecordingScene::Fill> fills(const RecordingScene& scene) {
    std::vector<RecordingScene::Fill> out;
    for (const auto& op : scene.ops()) {
        if (const auto* f = std::get_if<RecordingScene::Fill>(&op)) {
            out.push_back(*f);
        }
    }
    return out;
}

// Keeps only Stroke operations, in recorded order.
std::vector<RecordingScene::Stroke> strokes(const RecordingScene& scene) {
    std::vector<RecordingScene::Stroke> out;
    for (const auto& op : scene.ops()) {
        if (const auto* s = std::get_if<RecordingScene::Stroke>(&op)) {
            out.push_back(*s);
        }
    }
    return out;
}

// Sums the per-channel distances of r, g and b and ignores alpha; for example (0.1, 0.2, 0.3)
// against (0.2, 0.2, 0.1) gives 0.1 + 0 + 0.2 = 0.3.
double contrast(const Color& a, const Color& b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

} // namespace

TEST(FlapState, CurvesAreEasedMonotonicAndClamped) {
    struct Case {
        double position;
        double reveal;
        double slide;
    };
    // At the midpoint reveal is still 0.5 while slide has already reached 0.875; positions below 0
    // or above 1 clamp to the ends.
    constexpr Case kCases[] = {{0, 0, 0}, {1, 1, 1}, {0.5, 0.5, 0.875}, {-3, 0, 0}, {7, 1, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.position);
        EXPECT_DOUBLE_EQ(FlapState::reveal(c.position), c.reveal);
        EXPECT_DOUBLE_EQ(FlapState{c.position}.slide(), c.slide);
    }
    EXPECT_EQ(FlapState::reveal(std::numeric_limits<double>::quiet_NaN()), 0);
    double last_reveal = 0;
    double last_slide = 0;
    // Steps through 0.01 to 1.00 and checks that both curves strictly increase and that slide
    // never falls behind position; the 1e-12 slack absorbs rounding at 1.0, where the two are
    // equal.
    for (int i = 1; i <= 100; ++i) {
        const FlapState flap{i / 100.0};
        EXPECT_GT(flap.reveal(), last_reveal);
        EXPECT_GT(flap.slide(), last_slide);
        // Ease-out: the slide runs ahead of the position, so the rail follows a click at once.
        EXPECT_GE(flap.slide(), flap.position - 1e-12);
        last_reveal = flap.reveal();
        last_slide = flap.slide();
    }
}

// The two anchors are side by side with a gap between x 50 and 60. at(ms) counts from the clock's
// zero, so the test alone drives the tooltip's timing.
class TooltipHostTest : public testing::Test {
protected:
    static constexpr Rect kAnchor{10, 10, 50, 50};
    static constexpr Rect kOther{60, 10, 100, 50};
    static TooltipHost::Instant at(int ms) { return TooltipHost::Instant{} + std::chrono::milliseconds(ms); }
    TooltipHost m_host;
};

// Hovering at 0 starts a 500ms delay, and the tick at 499 is still early. The re-hover at 300 on
// the same anchor does not restart the delay, so the tooltip appears at exactly 500, and ticks
// after that report no change.
TEST_F(TooltipHostTest, ShowsAfterTheDelayOnTheFrameClock) {
    EXPECT_FALSE(m_host.on_pointer("Connections", kAnchor, at(0)));
    EXPECT_TRUE(m_host.pending());
    EXPECT_FALSE(m_host.tick(at(499)));
    // Moving within the same anchor keeps the timer.
    EXPECT_FALSE(m_host.on_pointer("Connections", kAnchor, at(300)));
    EXPECT_TRUE(m_host.tick(at(500)));
    EXPECT_FALSE(m_host.pending());
    EXPECT_EQ(m_host.shown_text(), "Connections");
    EXPECT_FALSE(m_host.tick(at(900)));
}

// Each step checks the call's repaint result together with whether a tooltip is shown or pending
// afterwards. Once one is shown, pointing at another anchor swaps it at once without a new delay.
// After a dismiss, the same anchor stays quiet until the pointer leaves and returns, which starts
// the delay again. Dismissing a pending tooltip cancels it without a repaint, and empty text
// starts nothing.
TEST_F(TooltipHostTest, EachCallReportsWhetherToRepaint) {
    struct Step {
        const char* name;
        std::function<bool(TooltipHost&)> call;
        bool repaint;
        bool shown;
        bool pending;
    };
    const Step kSteps[] = {
        {"hover", [](TooltipHost& h) { return h.on_pointer("Open navigation", kAnchor, at(0)); }, false, false, true},
        {"leave before the delay", [](TooltipHost& h) { return h.on_pointer(std::nullopt, {}, at(100)); }, false, false,
         false},
        {"nothing pending, time passes", [](TooltipHost& h) { return h.tick(at(2000)); }, false, false, false},
        {"hover again", [](TooltipHost& h) { return h.on_pointer("Open navigation", kAnchor, at(2000)); }, false, false,
         true},
        {"delay passes", [](TooltipHost& h) { return h.tick(at(2500)); }, true, true, false},
        {"warm switch to a neighbour", [](TooltipHost& h) { return h.on_pointer("Add connection (Ctrl+N)", kOther, at(2600)); },
         true, true, false},
        {"a click dismisses", [](TooltipHost& h) { return h.dismiss(); }, true, false, false},
        {"same anchor stays dismissed", [](TooltipHost& h) { return h.on_pointer("Add connection (Ctrl+N)", kOther, at(2700)); },
         false, false, false},
        {"no reappearing later", [](TooltipHost& h) { return h.tick(at(9000)); }, false, false, false},
        {"elsewhere, then back", [](TooltipHost& h) {
             // Leaving clears the dismissed state, so returning to the same anchor makes it
             // pending again.
             h.on_pointer(std::nullopt, {}, at(9100));
             return h.on_pointer("Add connection (Ctrl+N)", kOther, at(9200));
         }, false, false, true},
        {"dismiss while pending needs no repaint", [](TooltipHost& h) { return h.dismiss(); }, false, false, false},
        {"empty text is no tooltip", [](TooltipHost& h) { return h.on_pointer("", kAnchor, at(9300)); }, false, false, false},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.call(m_host), step.repaint);
        EXPECT_EQ(m_host.shown(), step.shown);
        EXPECT_EQ(m_host.pending(), step.pending);
    }
}

// Before the delay nothing is drawn and the call returns false. After tick(500) each case checks
// that the box is pulled inside the bounds horizontally. It sits below the anchor when the bounds
// are 300 high, and it moves above when they end at 60, just past the anchor's bottom at 50.
TEST_F(TooltipHostTest, DrawsBesideTheAnchorInsideTheBounds) {
    TextRenderer text;
    RecordingScene hidden;
    m_host.on_pointer("Remove from favourites", kAnchor, at(0));
    EXPECT_FALSE(m_host.draw_hover_tooltip(hidden, text, Rect{0, 0, 400, 300}));
    EXPECT_TRUE(hidden.ops().empty());
    m_host.tick(at(500));
    struct Case {
        const char* name;
        Rect bounds;
        bool below;
    };
    const Case kCases[] = {{"room below", Rect{0, 0, 400, 300}, true}, {"no room below", Rect{0, 0, 400, 60}, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingScene scene;
        ASSERT_TRUE(m_host.draw_hover_tooltip(scene, text, c.bounds));
        // The first fill is taken to be the tooltip's rounded background.
        const Rect box = std::get<RoundedRect>(fills(scene).front().shape).rect;
        EXPECT_GE(box.x0, c.bounds.x0); // the anchor is near the left edge: pushed inside
        EXPECT_LE(box.x1, c.bounds.x1);
        EXPECT_EQ(box.y0 > kAnchor.y1, c.below);
        ASSERT_EQ(scene.texts().size(), 1U);
        EXPECT_EQ(scene.texts()[0].text, "Remove from favourites");
    }
}

// A card filled with the window background would have no visible edge from its fill alone, so the
// test requires one 1-wide stroke whose colour differs from that fill by more than 0.1 in summed
// channel distance.
TEST(Surfaces, CardOnItsOwnColourKeepsAVisibleEdge) {
    const Colors& colors = Colors::dark();
    RecordingScene scene;
    const Rect box{20, 20, 220, 60};
    surface::card(scene, box, 8, colors.window_background);
    ASSERT_EQ(fills(scene).size(), 1U);
    EXPECT_EQ(std::get<Color>(fills(scene)[0].brush), colors.window_background);
    ASSERT_EQ(strokes(scene).size(), 1U);
    const auto edge = strokes(scene)[0];
    EXPECT_EQ(edge.width, 1);
    EXPECT_GT(contrast(edge.color, colors.window_background), 0.1);
    // The 1-wide line lies on the box's outermost pixels, not half outside them.
    EXPECT_EQ(std::get<RoundedRect>(edge.shape).rect, (Rect{20.5, 20.5, 219.5, 59.5}));
}

// The 60x20 pill gets a radius of half its height, 10. The hairline is fills[1] because
// edge_outline adds only a stroke. The hairline is a 1-wide rect ending at x 64 and spanning y 0
// to 800.
TEST(Surfaces, PillOutlineAndHairlineGeometry) {
    RecordingScene scene;
    surface::pill(scene, Rect{0, 0, 60, 20}, Color{});
    surface::edge_outline(scene, Rect{0, 0, 10, 10}, 0.2, Color{});
    chrome::shell::chrome_hairline(scene, 64, 0, 800);
    EXPECT_EQ(std::get<RoundedRect>(fills(scene)[0].shape).radius, 10);
    EXPECT_EQ(std::get<RoundedRect>(strokes(scene)[0].shape).radius, 0); // never a negative radius
    EXPECT_EQ(std::get<RectShape>(fills(scene)[1].shape).rect, (Rect{63, 0, 64, 800}));
}

TEST(Surfaces, EdgeOnPicksReadableTextForWhatShows) {
    const Colors& colors = Colors::dark();
    struct Case {
        const char* name;
        Color fill;
        bool light_text;
    };
    const Case kCases[] = {
        {"dark opaque fill", colors.panel, true},
        {"light opaque fill", Color{0.95, 0.95, 0.9, 1}, false},
        {"light colour as a faint tint on the dark ground", with_alpha(Color{0.95, 0.95, 0.9, 1}, 0.15), true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto on = surface::edge_on_with(c.fill, 92);
        EXPECT_EQ(on.text.a, 1);
        const double brightness = on.text.r + on.text.g + on.text.b;
        EXPECT_EQ(brightness > 1.5, c.light_text);
    }
    // More contrast moves the text further from the fill.
    const Color fill = colors.kind_pemu;
    EXPECT_GT(contrast(surface::edge_on_with(fill, 92).text, fill), contrast(surface::edge_on_with(fill, 30).text, fill));
    // A contrast above 100 gives the same text as 100.
    EXPECT_EQ(surface::edge_on_with(fill, 500).text, surface::edge_on_with(fill, 100).text);
}

TEST(Theme, LiftMixesTowardsWhiteByTheAmount) {
    const Color base{0.2, 0.4, 0.6, 0.5};
    const Color half = Colors::lift(base, 0.5);
    EXPECT_DOUBLE_EQ(half.r, 0.6);
    EXPECT_DOUBLE_EQ(half.b, 0.8);
    EXPECT_DOUBLE_EQ(half.a, 0.5);
    EXPECT_EQ(Colors::lift(base, -1), base);
    EXPECT_EQ(Colors::lift(base, 9), (Color{1, 1, 1, 0.5}));
    EXPECT_GT(Colors::lift(base).r, base.r);
}

// For each kind, the label's measured box is centred on the rect's centre (160, 220) to within
// 0.01. Hover changes the first fill from idle, and press changes it again from hover.
// Neighbouring kinds differ in their idle fill.
TEST(Button, LabelIsCentredAndEachKindLooksItsOwn) {
    TextRenderer text;
    const Rect rect{100, 200, 220, 240};
    Color first_fill[3];
    const ButtonKind kinds[] = {ButtonKind::Primary, ButtonKind::Secondary, ButtonKind::Destructive};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RecordingScene scene;
        Button::paint(scene, text, rect, "Save", ButtonLook{kinds[i], false, false});
        ASSERT_EQ(scene.texts().size(), 1U);
        const TextRun label = scene.texts()[0];
        const Size size = text.measure_weighted("Save", label.size, label.weight);
        EXPECT_NEAR(label.origin.x + size.width / 2, (rect.x0 + rect.x1) / 2, 0.01);
        EXPECT_NEAR(label.origin.y + size.height / 2, (rect.y0 + rect.y1) / 2, 0.01);
        first_fill[i] = std::get<Color>(fills(scene)[0].brush);

        RecordingScene hovered;
        Button::paint(hovered, text, rect, "Save", ButtonLook{kinds[i], true, false});
        RecordingScene pressed;
        Button::paint(pressed, text, rect, "Save", ButtonLook{kinds[i], true, true});
        EXPECT_NE(std::get<Color>(fills(hovered)[0].brush), first_fill[i]);
        EXPECT_NE(std::get<Color>(fills(pressed)[0].brush), std::get<Color>(fills(hovered)[0].brush));
    }
    EXPECT_NE(first_fill[0], first_fill[1]);
    EXPECT_NE(first_fill[1], first_fill[2]);
    // A label too long for a 50-wide rect is elided to at most the width minus padding on both
    // sides, and it still starts right of the left edge.
    RecordingScene narrow;
    Button::paint(narrow, text, Rect{0, 0, 50, 30}, "A label far too long for it", ButtonLook{});
    EXPECT_LE(narrow.texts()[0].ellipsis_width, 50 - 2 * Button::kLabelPadding);
    EXPECT_GT(narrow.texts()[0].origin.x, 0);
}

// Rect 10..110 splits into three segments that share edges, with the first starting at 10 and the
// last ending at 110. A point at x 110 lies in no segment, so the right edge is exclusive, and a
// count of zero yields no segments.
TEST(ToggleGroup, SegmentsSplitTheRectangleAndOnlyTheSelectedOneIsRaised) {
    const Rect rect{10, 0, 110, 40};
    const auto parts = ToggleGroup::segments(rect, 3);
    ASSERT_EQ(parts.size(), 3U);
    EXPECT_EQ(parts.front().x0, rect.x0);
    EXPECT_EQ(parts.back().x1, rect.x1);
    EXPECT_EQ(parts[0].x1, parts[1].x0);
    EXPECT_EQ(ToggleGroup::segment_at(rect, 3, {parts[2].x0, 20}), 2U);
    EXPECT_EQ(ToggleGroup::segment_at(rect, 3, {rect.x1, 20}), std::nullopt);
    EXPECT_TRUE(ToggleGroup::segments(rect, 0).empty());

    TextRenderer text;
    const Colors& colors = Colors::dark();
    constexpr std::string_view kLabels[] = {"Password", "Public key"};
    struct Case {
        const char* name;
        ToggleGroupLook look;
        int raised_tiles;
    };
    // The first two look fields are the selected and hovered indices. A selection of 7 with two
    // labels raises no tile, while its hovered 0 still makes the first label strong.
    const Case kCases[] = {{"second selected", {1, std::nullopt, 8, 13}, 1}, {"none selected", {}, 0},
                           {"out-of-range selection", {7, 0, 8, 13}, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingScene scene;
        ToggleGroup::paint(scene, text, rect, kLabels, c.look);
        int raised = 0;
        for (const auto& f : fills(scene)) {
            // Counts fills in the raised-edge colour, which marks the selected tile.
            raised += std::get<Color>(f.brush) == colors.raised_edge;
        }
        EXPECT_EQ(raised, c.raised_tiles);
        ASSERT_EQ(scene.texts().size(), 2U);
        for (std::size_t i = 0; i < 2; ++i) {
            // An empty optional never equals i, so with nothing selected or hovered both labels
            // use the muted colour.
            const bool strong = c.look.selected == i || c.look.hovered == i;
            EXPECT_EQ(scene.texts()[i].color, strong ? colors.strong_text : colors.muted_text);
        }
    }
}
