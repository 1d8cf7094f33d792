// Event routing: hit testing, clicks with the narrow rail open, the wheel, tooltips and what a
// confirmation blocks.

#include "ShellHarness.h"
#include "app/shell/HitRegions.h"

namespace app_test {
namespace {

using pemu_ui::Point;
using pemu_ui::Rect;
using remote::app::HitRegions;
using remote::app::UiCommand;
namespace cmd = remote::app::cmd;

// Later regions win where they overlap, and a clip trims regions added while it is pushed.
// SaveForm becomes y 120..160, and CancelForm, which lies wholly above the clip, is removed.
TEST(HitRegions, LastPaintedWinsAndClipsCutRegions) {
    HitRegions regions;
    regions.add(Rect{0, 0, 100, 100}, cmd::ShowList{});
    regions.add(Rect{50, 50, 150, 150}, cmd::NewConnection{});
    regions.push_clip(Rect{0, 120, 200, 200});
    regions.add(Rect{0, 100, 200, 160}, cmd::SaveForm{}); // half of it is above the clip
    regions.add(Rect{0, 0, 200, 110}, cmd::CancelForm{}); // entirely above the clip
    regions.pop_clip();

    struct Case {
        Point point;
        std::optional<UiCommand> expected;
    };
    // Right and bottom edges are exclusive. At (150, 150) NewConnection no longer covers the
    // point, so SaveForm does, and (150, 160) falls outside every region. At (60, 110) the clipped
    // part of SaveForm is gone, so NewConnection wins.
    const Case cases[] = {
        {{10, 10}, UiCommand{cmd::ShowList{}}},      {{60, 60}, UiCommand{cmd::NewConnection{}}},
        {{60, 110}, UiCommand{cmd::NewConnection{}}}, {{60, 130}, UiCommand{cmd::SaveForm{}}},
        {{180, 110}, std::nullopt},                   {{100, 100}, UiCommand{cmd::NewConnection{}}},
        {{150, 150}, UiCommand{cmd::SaveForm{}}},     {{150, 160}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
        const auto* region = regions.top_at(c.point);
        ASSERT_EQ(region != nullptr, c.expected.has_value());
        if (region != nullptr) {
            EXPECT_EQ(region->command, *c.expected);
        }
    }
    EXPECT_EQ(regions.regions().size(), 3u) << "a region clipped away entirely is dropped";
}

class ShellInput : public ShellHarness {};

TEST_F(ShellInput, ScrolledRowUnderTheSearchBoxCannotTakeItsClick) {
    // A 420-tall window cannot show every row, so the list has a positive scroll range, and one
    // wheel line moves it 48.
    make(1280, 420); // eight rows in a short window scroll
    ASSERT_GT(state().list_scroll_max, 0.0);
    pemu_ui::WheelEvent wheel;
    wheel.dy = 1; // one line: 48 down
    EXPECT_TRUE(m_app->handle_event(wheel));
    EXPECT_EQ(state().list_scroll, 48.0);
    paint();
    const auto before = m_app->selection();

    // The first row now reaches up behind the search box; the box must get the click.
    click({400, 100});
    EXPECT_EQ(state().focused_field, 0);
    EXPECT_EQ(m_app->selection(), before);
}

TEST_F(ShellInput, WheelScrollsByLinesOrPixelsWithinTheList) {
    make(1280, 420);
    const double max = state().list_scroll_max;
    pemu_ui::WheelEvent wheel;
    wheel.unit = pemu_ui::WheelEvent::Unit::Pixel;
    wheel.dy = 30;
    // Pixel deltas are applied as they are. Line deltas are multiplied and then clamped to
    // 0..list_scroll_max, so 100 lines stops at the end.
    EXPECT_TRUE(m_app->handle_event(wheel));
    EXPECT_EQ(state().list_scroll, 30.0) << "pixel deltas are already logical";
    wheel.unit = pemu_ui::WheelEvent::Unit::Line;
    wheel.dy = 100;
    m_app->handle_event(wheel);
    EXPECT_EQ(state().list_scroll, max);
    m_app->clear_repaint();
    // A wheel that cannot move the list returns false and asks for no repaint, so idle scrolling
    // at a bound costs nothing.
    EXPECT_FALSE(m_app->handle_event(wheel)) << "already at the end";
    EXPECT_FALSE(m_app->needs_repaint());
    wheel.dy = -100;
    m_app->handle_event(wheel);
    EXPECT_EQ(state().list_scroll, 0.0);

    m_app->dispatch(cmd::NewConnection{});
    wheel.dy = 1;
    EXPECT_FALSE(m_app->handle_event(wheel)) << "only the List page scrolls";
}

TEST_F(ShellInput, OpenNarrowRailTakesPressesOutsideItsGutter) {
    // At 700 wide the rail opens as a narrow flap over the page.
    make(700);
    m_app->set_reduced_motion(true);
    m_app->dispatch(cmd::ToggleNavigation{});
    paint();
    const auto selected = m_app->selection();
    const auto row = centre_of(cmd::SelectConnection{id_of("Office NAS")});
    ASSERT_TRUE(row.has_value());

    // With the flap open, a press on a list row only closes the rail; the row is not selected.
    click(*row);
    EXPECT_FALSE(state().flap_open()) << "the press closes the rail";
    EXPECT_EQ(m_app->selection(), selected) << "and does nothing else";

    m_app->dispatch(cmd::ToggleNavigation{});
    paint();
    click({32, 148}); // rail item 1
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::new_connection());
    EXPECT_FALSE(state().flap_open()) << "NewConnection closes the narrow rail";

    m_app->dispatch(cmd::ToggleNavigation{});
    paint();
    click({32, 32}); // the toggle
    EXPECT_FALSE(state().flap_open());
}

// A click at (700, 790), over no region, takes focus away from the search field.
TEST_F(ShellInput, ClickOnNothingReleasesFocus) {
    make(1280);
    click(*centre_of(cmd::FocusField{0}));
    ASSERT_EQ(state().focused_field, 0);
    click({700, 790});
    EXPECT_FALSE(state().focused_field.has_value());
}

// Tooltip text comes from the command itself. Favourite toggles read the profile's current state,
// and a plain row selection has no tooltip.
TEST_F(ShellInput, TooltipsNameTheCommandUnderThePointer) {
    make(700);
    const auto& shell = m_app->shell();
    const auto build_box = id_of("Build Box");
    const auto office = id_of("Office NAS");
    EXPECT_EQ(shell.tooltip_text(cmd::ToggleNavigation{}), "Open navigation");
    EXPECT_EQ(shell.tooltip_text(cmd::NewConnection{}), "Add connection (Ctrl+N)");
    EXPECT_EQ(shell.tooltip_text(cmd::ShowList{}), "Connections");
    EXPECT_EQ(shell.tooltip_text(cmd::ToggleFavourite{build_box}), "Remove from favourites");
    EXPECT_EQ(shell.tooltip_text(cmd::ToggleFavourite{office}), "Add to favourites");
    EXPECT_EQ(shell.tooltip_text(cmd::SelectConnection{office}), std::nullopt);
    m_app->dispatch(cmd::ToggleNavigation{});
    EXPECT_EQ(shell.tooltip_text(cmd::ToggleNavigation{}), "Close navigation");

    // The "+ New connection" button carries the rail item's command, so it explains itself too.
    m_app->dispatch(cmd::ToggleNavigation{});
    settle();
    move(*centre_of(cmd::NewConnection{}));
    EXPECT_TRUE(m_app->wants_another_frame()) << "a pending tooltip asks for the frame that shows it";
    // The delay is counted on the frame clock: a frame just short of it shows nothing yet.
    const double delay = std::chrono::duration<double>(pemu_ui::TooltipHost::kShowDelay).count();
    paint(delay * 0.9);
    EXPECT_FALSE(shell.tooltip().shown());
    EXPECT_TRUE(m_app->wants_another_frame());
    paint(delay * 0.2);
    EXPECT_EQ(shell.tooltip().shown_text(), "Add connection (Ctrl+N)");
    EXPECT_FALSE(m_app->wants_another_frame());
    key(pemu_ui::NamedKey::Shift);
    EXPECT_FALSE(shell.tooltip().shown());
}

// A confirmation opened straight through the controller, with no input event, must still drop the
// pending tooltip. Otherwise the window would keep asking for frames.
TEST_F(ShellInput, DialogDismissesAPendingTooltipSoTheWindowCanSleep) {
    make(1280);
    move(*centre_of(cmd::NewConnection{}));
    ASSERT_TRUE(m_app->shell().tooltip().pending());
    m_app->controller().request_delete(id_of("Backup Vault")); // opened by automation, no event
    paint();
    EXPECT_FALSE(m_app->wants_another_frame());
}

// While the delete confirmation is open, the wheel, Ctrl+N, clicks on the page below and clicks
// where the rail was all leave the list page unchanged. Only the dialog's own Confirm acts, and it
// removes one of the eight profiles.
TEST_F(ShellInput, ConfirmationTakesOnlyItsOwnInput) {
    make(1280, 420);
    m_app->dispatch(cmd::RequestDelete{id_of("Backup Vault")});
    paint();
    const auto confirm = centre_of(cmd::ConfirmPending{});
    ASSERT_TRUE(confirm.has_value());

    pemu_ui::WheelEvent wheel;
    wheel.dy = 3;
    m_app->handle_event(wheel);
    EXPECT_EQ(state().list_scroll, 0.0);
    ctrl('n');
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::list());
    click({1200, 150}); // an Edit button of the page below
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::list());
    click({32, 148}); // where the rail item was; no chrome while the dialog is open
    EXPECT_EQ(m_app->view(), remote::app::ViewMode::list());
    ASSERT_TRUE(m_app->controller().pending_confirmation().has_value());

    click(*confirm);
    EXPECT_FALSE(m_app->controller().pending_confirmation().has_value());
    EXPECT_EQ(m_app->connections().size(), 7u);
}

TEST_F(ShellInput, IdleWindowWantsNoFrames) {
    // A plain app with no layout yet has nothing to animate, and so wants no frames.
    EXPECT_FALSE(remote::app::RemoteApp::create_plain()->wants_another_frame()) << "nothing to animate before layout";
    make(1280);
    move({600, 790});
    settle();
    EXPECT_FALSE(m_app->wants_another_frame());
    EXPECT_FALSE(m_app->needs_repaint());
    move({600, 790});
    EXPECT_FALSE(m_app->needs_repaint()) << "a pointer that did not move changes nothing";
    // Repeating the same layout changes nothing, but a new display scale marks the whole window
    // for repainting.
    layout(1280);
    EXPECT_FALSE(m_app->needs_repaint()) << "the same layout again changes nothing";
    m_app->apply_layout({0, 0, 1280, 800}, 2.0);
    EXPECT_TRUE(m_app->needs_repaint()) << "a new display scale paints every pixel again";
}

// The credential dialog takes every key and click: typing fills its masked field, the toggle
// and Escape or Enter are its own, and the field is wiped when the question closes.
TEST_F(ShellInput, CredentialDialogTakesTheKeyboardAndWipesItsField) {
    // The question carries a single masked Password prompt, and the keyring is available, so the
    // remember toggle is shown.
    make(1280);
    const auto id = id_of("Build Box");
    const auto open_question = [&] {
        remote::credentials::CredentialQuestion question;
        question.server = "build.lab.internal:22";
        question.prompts.push_back({"Password:", false});
        question.keyring_available = true;
        m_app->controller().show_session_status_with_question(id, std::move(question));
        settle();
    };
    const auto& field = m_app->text_fields().secret();
    // Run once closing with Escape and once with Enter. Each run reopens the question and checks
    // that typing fills the secret field and that clicking the toggle keeps the field's text.
    // Ctrl+N must leave the Session page, and closing must empty the field and remove the Answer
    // button.
    for (const auto closing : {pemu_ui::NamedKey::Escape, pemu_ui::NamedKey::Enter}) {
        SCOPED_TRACE(closing == pemu_ui::NamedKey::Escape ? "Escape" : "Enter");
        open_question();
        ASSERT_TRUE(centre_of(cmd::AnswerCredential{}).has_value());
        type("s3cret");
        EXPECT_EQ(field.text(), "s3cret");
        const auto toggle = centre_of(cmd::ToggleRememberSecret{});
        ASSERT_TRUE(toggle.has_value());
        ASSERT_TRUE(click(*toggle));
        EXPECT_TRUE(m_app->controller().prompts().remember());
        EXPECT_EQ(field.text(), "s3cret");
        // Window shortcuts wait behind the dialog.
        EXPECT_TRUE(ctrl('n'));
        EXPECT_EQ(state().view.page, remote::app::ViewMode::Page::Session);
        ASSERT_TRUE(key(closing));
        EXPECT_EQ(m_app->controller().prompts().open(), nullptr);
        EXPECT_EQ(field.text(), "");
        settle();
        EXPECT_FALSE(centre_of(cmd::AnswerCredential{}).has_value());
    }
}

} // namespace
} // namespace app_test
