// The shell's geometry and motion on the recording scene: narrow mode, the rail and its
// animation, the content rectangle, the chrome's order and the notice toast.

#include <cmath>

#include "ShellHarness.h"
#include "platform/ui/Theme.h"

namespace app_test {
namespace {

using pemu_ui::Rect;
using remote::app::UiCommand;
namespace cmd = remote::app::cmd;

// Adds nothing to ShellHarness; each test builds its app with make or RemoteApp::create, then
// drives it through layout, paint, settle and state.
class ShellLayout : public ShellHarness {};

TEST_F(ShellLayout, NarrowBelow720WithTheRailOverTheGutter) {
    struct Case {
        double width;
        bool narrow;
        bool rail_open;
    };
    // 720 itself is wide and 719.9 is narrow, so narrow mode starts strictly below 720. The rail
    // defaults to open when wide and closed when narrow.
    constexpr Case kCases[] = {{720.0, false, true}, {719.9, true, false}, {1280.0, false, true}, {400.0, true, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.width);
        make(c.width);
        EXPECT_EQ(state().narrow, c.narrow);
        EXPECT_EQ(state().flap.position(), c.rail_open ? 1.0 : 0.0) << "the first layout snaps";
        // Wide: the open rail pushes the content by 64; narrow: the content keeps a 64 gutter.
        EXPECT_EQ(m_app->shell().content_rect(), (Rect{64, 0, c.width, 800}));
        // (32, 32) is the centre of the 12..52 toggle square. In wide mode nothing there, or
        // something other than the toggle, must answer.
        const auto* toggle = m_app->shell().regions().top_at({32, 32});
        EXPECT_EQ(toggle != nullptr && toggle->command == UiCommand{cmd::ToggleNavigation{}}, c.narrow)
            << "the toggle exists in narrow mode only";
        // The first layout snapped the rail, so no animation is left to drive another frame.
        EXPECT_FALSE(m_app->wants_another_frame()) << "an idle window sleeps";
    }
}

TEST_F(ShellLayout, OpenNarrowRailPaintsScrimRailItemsAndTheToggleLast) {
    make(700);
    // Reduced motion makes the toggle below open the rail at once, so one paint shows it fully
    // revealed.
    m_app->set_reduced_motion(true);
    m_app->dispatch(cmd::ToggleNavigation{});
    const auto scene = paint();
    ASSERT_EQ(state().flap.position(), 1.0);

    // The scrim: black at 0.26 of full reveal, as a whole byte of alpha.
    bool scrim = false;
    // An index of 0 also means "not found", so the assertion below also needs the rail never to be
    // the first op.
    std::size_t rail_index = 0;
    for (std::size_t i = 0; i < scene.ops().size(); ++i) {
        const auto* fill = std::get_if<pemu_ui::RecordingScene::Fill>(&scene.ops()[i]);
        const auto* rect = fill ? std::get_if<pemu_ui::RectShape>(&fill->shape) : nullptr;
        if (rect == nullptr) {
            continue;
        }
        // 0.26 × 255 = 66.3, which rounds to 66. The colour is compared exactly, so the alpha must
        // be that whole byte over 255, not 0.26.
        if (rect->rect == Rect{0, 0, 700, 800} && std::get<pemu_ui::Color>(fill->brush) == pemu_ui::Color{0, 0, 0, 66 / 255.0}) {
            scrim = true;
        }
        // Later matches overwrite earlier ones, so this keeps the last fill with the rail's exact
        // rectangle.
        if (rect->rect == Rect{0, 0, 64, 800}) {
            rail_index = i;
        }
    }
    EXPECT_TRUE(scrim);
    ASSERT_NE(rail_index, 0u) << "the rail is 64 wide and full height";

    const auto& regions = m_app->shell().regions();
    // Rail items are 40 × 40 squares at x 12..52, stacked 56 apart (72..112, then 128..168); each
    // probe hits an item's centre.
    ASSERT_NE(regions.top_at({32, 92}), nullptr);
    EXPECT_EQ(regions.top_at({32, 92})->rect, (Rect{12, 72, 52, 112}));
    EXPECT_EQ(regions.top_at({32, 92})->command, UiCommand{cmd::ShowList{}});
    EXPECT_EQ(regions.top_at({32, 148})->rect, (Rect{12, 128, 52, 168}));
    EXPECT_EQ(regions.top_at({32, 148})->command, UiCommand{cmd::NewConnection{}});

    // The toggle sits over the rail, so it is painted after it and shows "‹" while open.
    const auto toggle = rounded_fills_at(scene, Rect{12, 12, 52, 52});
    ASSERT_FALSE(toggle.empty());
    // A larger op index means it is painted later, so the toggle covers the rail.
    EXPECT_GT(toggle.front(), rail_index);
    const auto chevron = text_index(scene, "\u2039");
    ASSERT_TRUE(chevron.has_value());
    EXPECT_GT(*chevron, rail_index);
    // The chevron's baseline origin sits 6 below the toggle's top edge, at 18.
    EXPECT_EQ(std::get<pemu_ui::TextRun>(scene.ops()[*chevron]).origin.y, 12 + 6);
    EXPECT_EQ(regions.top_at({32, 32})->command, UiCommand{cmd::ToggleNavigation{}});
}

TEST_F(ShellLayout, ReviewSurfacesSetTheFlapAtTheNextLayout) {
    ScopedEnv normal("PEMU_REMOTE_SAMPLE", nullptr);
    for (auto [surface, open] : {std::pair{"narrow-open", true}, std::pair{"narrow", false}}) {
        SCOPED_TRACE(surface);
        // This replaces the app directly instead of through make, so its first layout is the
        // layout(700) below.
        m_app = remote::app::RemoteApp::create(surface);
        // Comparing an optional with a bool passes only when the request is set and equal to
        // `open`.
        ASSERT_EQ(m_app->pending_flap_request(), open);
        layout(700);
        EXPECT_FALSE(m_app->pending_flap_request().has_value()) << "applied and cleared";
        EXPECT_EQ(state().flap.position(), open ? 1.0 : 0.0);
        EXPECT_EQ(state().flap_open(), open);
    }
}

TEST_F(ShellLayout, CrossingTheThresholdAnimatesTheRailAndDropsTheChoice) {
    make(1280);
    m_app->dispatch(cmd::ToggleNavigation{});
    settle();
    // Closing the rail in a wide window records an explicit choice.
    ASSERT_EQ(state().flap.position(), 0.0) << "closed by choice in the wide window";

    layout(700);
    // Crossing into narrow mode forgets the choice, so the narrow default (closed) applies.
    EXPECT_FALSE(state().flap.explicit_choice().has_value());
    settle();
    EXPECT_EQ(state().flap.position(), 0.0);
    layout(1280);
    // This is not a first layout, so the rail animates instead of snapping; a single paint leaves
    // it part-way open.
    paint();
    EXPECT_TRUE(m_app->wants_another_frame()) << "widening reopens the rail with an animation";
    EXPECT_GT(state().flap.position(), 0.0);
    EXPECT_LT(state().flap.position(), 1.0);
    settle();
    EXPECT_EQ(state().flap.position(), 1.0);
    EXPECT_FALSE(m_app->wants_another_frame());
}

TEST_F(ShellLayout, AnimationStepIsCappedAfterALongPause) {
    make(1280);
    m_app->dispatch(cmd::ToggleNavigation{});
    // Closing decays the position as exp(-14 × elapsed). A 30 s gap counts as 0.1, giving
    // exp(-1.4) ≈ 0.2466.
    paint(30.0); // the window slept for half a minute
    EXPECT_NEAR(state().flap.position(), std::exp(-14 * 0.1), 1e-9) << "dt = 0.1, not the real gap";
    // The elapsed time adds up to 0.15, so exp(-2.1) ≈ 0.1225.
    paint(0.05);
    EXPECT_NEAR(state().flap.position(), std::exp(-14 * 0.15), 1e-9);
}

TEST_F(ShellLayout, ReducedMotionSnapsTheRail) {
    make(1280);
    m_app->set_reduced_motion(true);
    m_app->dispatch(cmd::ToggleNavigation{});
    paint();
    EXPECT_EQ(state().flap.position(), 0.0);
    EXPECT_FALSE(m_app->wants_another_frame());

    // Turning reduced motion on in the middle of a slide finishes it at once.
    m_app->set_reduced_motion(false);
    m_app->dispatch(cmd::ToggleNavigation{});
    paint();
    ASSERT_TRUE(m_app->wants_another_frame());
    // Switching reduced motion on finishes the slide at once, without waiting for a paint.
    m_app->set_reduced_motion(true);
    EXPECT_EQ(state().flap.position(), 1.0);
    EXPECT_FALSE(m_app->wants_another_frame());
}

TEST_F(ShellLayout, ContentFillsTheWindowInFullscreenWithoutChrome) {
    make(1280);
    // A connection is shown as connected so that fullscreen has content, and an exit hint, to
    // show.
    m_app->controller().show_static_status(id_of("Office NAS"), support::WorkerStatus::connected());
    m_app->dispatch(cmd::ToggleFullscreen{});
    const auto scene = paint();
    EXPECT_EQ(m_app->shell().content_rect(), (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(m_app->shell().regions().top_at({32, 92}), nullptr) << "no rail item";
    EXPECT_NE(find_text(scene, "Esc to exit fullscreen"), nullptr);
}

TEST_F(ShellLayout, NoticeToastSitsBottomRightAtMost520Wide) {
    struct Case {
        double width;
        double toast_width;
    };
    // The toast's width is the window width minus 16 on each side, capped at 520: 1280 gives 520,
    // and 400 gives 400 − 32 = 368.
    constexpr Case kCases[] = {{1280, 520}, {400, 368}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.width);
        make(c.width, 600);
        m_app->dispatch(cmd::RequestDelete{id_of("Build Box")});
        // Cancelling the delete request is what raises the notice.
        m_app->dispatch(cmd::CancelPending{});
        const auto scene = paint();
        // The card is 16 from the right and bottom edges and 54 tall. For 1280 it spans x
        // 744..1264 and y 530..584.
        const Rect card{c.width - 16 - c.toast_width, 600 - 70, c.width - 16, 600 - 16};
        const auto fills = rounded_fills_at(scene, card);
        ASSERT_EQ(fills.size(), 1u);
        const auto& fill = std::get<pemu_ui::RecordingScene::Fill>(scene.ops()[fills.front()]);
        EXPECT_EQ(std::get<pemu_ui::RoundedRect>(fill.shape).radius, 10);
        EXPECT_EQ(std::get<pemu_ui::Color>(fill.brush), pemu_ui::with_alpha(pemu_ui::Colors::dark().warning, 0.18));
        const auto* title = find_text(scene, "Action needs review");
        const auto* text = find_text(scene, "Action cancelled. No connection or profile was changed.");
        ASSERT_NE(title, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(title->origin, (pemu_ui::Point{card.x0 + 12, card.y0 + 9}));
        EXPECT_EQ(text->origin, (pemu_ui::Point{card.x0 + 12, card.y0 + 27}));
        // There are 12 px of padding on each side: 496 at 520 wide, 344 at 368.
        EXPECT_EQ(text->wrap_width, c.toast_width - 24);
        // The probe is just inside the card's bottom-right corner, and no region may answer there.
        EXPECT_EQ(m_app->shell().regions().top_at({card.x1 - 4, card.y1 - 4}), nullptr) << "the toast takes no clicks";
    }
}

} // namespace
} // namespace app_test
