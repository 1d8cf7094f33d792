// The window's key bindings: the table as a pure function of the key and the window's facts,
// then the bindings that need the whole window, through handle_event.

#include "ShellHarness.h"
#include "app/shell/KeyBindings.h"

namespace app_test {
namespace {

using pemu_ui::LogicalKey;
using pemu_ui::Modifiers;
using pemu_ui::NamedKey;
using remote::app::BindingStep;
using remote::app::ClearSearch;
using remote::app::KeyFacts;
using remote::app::UiCommand;
using remote::app::ViewMode;
using Page = ViewMode::Page;
namespace cmd = remote::app::cmd;

// Three distinct ids, so each expected step shows which of the facts it was taken from.
const remote::actions::ConnectionId kSelected = remote::actions::ConnectionId::new_v4();
const remote::actions::ConnectionId kBelow = remote::actions::ConnectionId::new_v4();
const remote::actions::ConnectionId kAbove = remote::actions::ConnectionId::new_v4();

// Base facts for a page: a selection with neighbours below and above and field 3 next on the form,
// everything else left at KeyFacts' defaults; the cases adjust copies of it.
KeyFacts facts(Page page) {
    KeyFacts f;
    f.page = page;
    f.selection = kSelected;
    f.selection_below = kBelow;
    f.selection_above = kAbove;
    f.next_form_field = 3;
    return f;
}

TEST(KeyBindings, TerminalFontChords) {
    // The constant names give the flag order as ctrl, shift, alt, command.
    constexpr Modifiers kCtrl{true, false, false, false};
    constexpr Modifiers kCtrlShift{true, true, false, false};
    constexpr Modifiers kCtrlAlt{true, false, true, false};
    struct Case {
        const char* key;
        Modifiers modifiers;
        double current;
        std::optional<double> after;
    };
    // Ctrl with "=" or Shift with "+" steps up by 1 and "-" steps down, "0" returns to 14, 32 and
    // 8 hold at their bounds, and no modifiers, Ctrl+Alt or a non-font key give no new size.
    const Case cases[] = {
        {"=", kCtrl, 14, 15},           {"+", kCtrlShift, 14, 15},
        {"-", kCtrl, 14, 13},           {"0", kCtrl, 20, 14},
        {"=", kCtrl, 32, 32},           {"-", kCtrl, 8, 8},
        {"=", {}, 14, std::nullopt},    {"=", kCtrlAlt, 14, std::nullopt},
        {"w", kCtrl, 14, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.current));
        pemu_ui::KeyEvent event;
        event.key = LogicalKey::of(std::string(c.key));
        event.modifiers = c.modifiers;
        EXPECT_EQ(remote::app::terminal_font_after(event, c.current), c.after);
    }
}

TEST(KeyBindings, Table) {
    constexpr Modifiers kNone{};
    constexpr Modifiers kCtrl{true, false, false, false};
    constexpr Modifiers kCommand{false, false, false, true};
    auto named = [](NamedKey k) { return LogicalKey::of(k); };
    auto chr = [](const char* c) { return LogicalKey::of(std::string(c)); };
    // Takes the facts by value, applies the change and returns the copy, so facts(...) itself is
    // never altered.
    auto with = [](KeyFacts f, auto change) {
        change(f);
        return f;
    };
    auto pending = [](KeyFacts& f) { f.confirmation_pending = true; };
    auto narrow_open = [](KeyFacts& f) {
        f.narrow = true;
        f.flap_open = true;
    };
    // Field 0 is the search field, the one Ctrl+F and slash focus.
    auto search_focused = [](KeyFacts& f) { f.focused_field = 0; };
    // Fullscreen is paired with a live session, since fullscreen belongs to a running session.
    auto fullscreen = [](KeyFacts& f) {
        f.fullscreen = true;
        f.session_live = true;
    };
    auto live = [](KeyFacts& f) { f.session_live = true; };
    auto nothing_selected = [](KeyFacts& f) { f.selection.reset(); };
    // A live session whose terminal holds the keyboard.
    auto terminal = [](KeyFacts& f) {
        f.session_live = true;
        f.terminal_has_keyboard = true;
    };
    constexpr Modifiers kCtrlShift{true, true, false, false};

    struct Case {
        const char* name;
        LogicalKey key;
        Modifiers modifiers;
        KeyFacts facts;
        bool handled;
        std::vector<BindingStep> steps;
    };
    // The rows read as a precedence: an open dialog takes every key; a terminal with the keyboard
    // keeps plain Ctrl chords, while Ctrl+Shift and the command key stay the window's; Escape
    // closes an open narrow rail first, then clears a focused search, leaves the form or
    // fullscreen, or passes on to a live session; Enter, Tab, arrows and slash bind only where the
    // page and focus leave them free.
    const Case cases[] = {
        {"Escape cancels the dialog",
         named(NamedKey::Escape),
         kNone,
         with(facts(Page::List), pending),
         true,
         {UiCommand{cmd::CancelPending{}}}},
        {"Enter confirms the dialog",
         named(NamedKey::Enter),
         kNone,
         with(facts(Page::Session), pending),
         true,
         {UiCommand{cmd::ConfirmPending{}}}},
        {"Ctrl+N is swallowed by the dialog", chr("n"), kCtrl, with(facts(Page::List), pending), true, {}},
        {"Ctrl+N anywhere", chr("n"), kCtrl, facts(Page::Session), true, {UiCommand{cmd::NewConnection{}}}},
        {"command key counts as Ctrl",
         chr("N"),
         kCommand,
         facts(Page::List),
         true,
         {UiCommand{cmd::NewConnection{}}}},
        {"Ctrl+F on the list", chr("f"), kCtrl, facts(Page::List), true, {UiCommand{cmd::FocusField{0}}}},
        {"Ctrl+F elsewhere shows the list first",
         chr("F"),
         kCtrl,
         facts(Page::EditConnection),
         true,
         {UiCommand{cmd::ShowList{}}, UiCommand{cmd::FocusField{0}}}},
        {"Ctrl+W on the Session page",
         chr("w"),
         kCtrl,
         facts(Page::Session),
         true,
         {UiCommand{cmd::Disconnect{}}}},
        {"Ctrl+W elsewhere", chr("w"), kCtrl, facts(Page::List), false, {}},
        {"Ctrl+W goes to the terminal's program",
         chr("w"),
         kCtrl,
         with(facts(Page::Session), terminal),
         false,
         {}},
        {"Ctrl+F goes to the terminal's program",
         chr("f"),
         kCtrl,
         with(facts(Page::Session), terminal),
         false,
         {}},
        {"Ctrl+N goes to the terminal's program",
         chr("n"),
         kCtrl,
         with(facts(Page::Session), terminal),
         false,
         {}},
        {"Ctrl+Shift+W disconnects from the terminal",
         chr("W"),
         kCtrlShift,
         with(facts(Page::Session), terminal),
         true,
         {UiCommand{cmd::Disconnect{}}}},
        {"Ctrl+Shift+F leaves the terminal for the search",
         chr("F"),
         kCtrlShift,
         with(facts(Page::Session), terminal),
         true,
         {UiCommand{cmd::ShowList{}}, UiCommand{cmd::FocusField{0}}}},
        {"Ctrl+Shift+N from the terminal",
         chr("N"),
         kCtrlShift,
         with(facts(Page::Session), terminal),
         true,
         {UiCommand{cmd::NewConnection{}}}},
        {"the command key stays the window's over the terminal",
         chr("w"),
         kCommand,
         with(facts(Page::Session), terminal),
         true,
         {UiCommand{cmd::Disconnect{}}}},
        {"Ctrl+Shift+N on the list as before",
         chr("N"),
         kCtrlShift,
         facts(Page::List),
         true,
         {UiCommand{cmd::NewConnection{}}}},
        {"Escape closes the narrow rail before the page",
         named(NamedKey::Escape),
         kNone,
         with(facts(Page::NewConnection), narrow_open),
         true,
         {UiCommand{cmd::ToggleNavigation{}}}},
        {"Escape in the search box",
         named(NamedKey::Escape),
         kNone,
         with(facts(Page::List), search_focused),
         true,
         {ClearSearch{}}},
        {"Escape on the list otherwise", named(NamedKey::Escape), kNone, facts(Page::List), false, {}},
        {"Escape on the form",
         named(NamedKey::Escape),
         kNone,
         facts(Page::NewConnection),
         true,
         {UiCommand{cmd::CancelForm{}}}},
        {"Escape leaves fullscreen",
         named(NamedKey::Escape),
         kNone,
         with(facts(Page::Session), fullscreen),
         true,
         {UiCommand{cmd::ToggleFullscreen{}}}},
        {"Escape without a live session",
         named(NamedKey::Escape),
         kNone,
         facts(Page::Session),
         true,
         {UiCommand{cmd::CancelForm{}}}},
        {"Escape goes to a live session",
         named(NamedKey::Escape),
         kNone,
         with(facts(Page::Session), live),
         false,
         {}},
        {"Enter connects the selection",
         named(NamedKey::Enter),
         kNone,
         facts(Page::List),
         true,
         {UiCommand{cmd::RequestConnection{kSelected}}}},
        {"Enter with nothing selected",
         named(NamedKey::Enter),
         kNone,
         with(facts(Page::List), nothing_selected),
         false,
         {}},
        {"Enter saves the form",
         named(NamedKey::Enter),
         kNone,
         facts(Page::EditConnection),
         true,
         {UiCommand{cmd::SaveForm{}}}},
        {"Tab moves through the form",
         named(NamedKey::Tab),
         kNone,
         facts(Page::NewConnection),
         true,
         {UiCommand{cmd::FocusField{3}}}},
        {"Tab on the list", named(NamedKey::Tab), kNone, facts(Page::List), false, {}},
        {"Down",
         named(NamedKey::ArrowDown),
         kNone,
         facts(Page::List),
         true,
         {UiCommand{cmd::SelectConnection{kBelow}}}},
        {"Up",
         named(NamedKey::ArrowUp),
         kNone,
         facts(Page::List),
         true,
         {UiCommand{cmd::SelectConnection{kAbove}}}},
        {"Down while typing a search",
         named(NamedKey::ArrowDown),
         kNone,
         with(facts(Page::List), search_focused),
         false,
         {}},
        {"slash focuses the search",
         chr("/"),
         kNone,
         facts(Page::List),
         true,
         {UiCommand{cmd::FocusField{0}}}},
        {"slash while typing", chr("/"), kNone, with(facts(Page::List), search_focused), false, {}},
        {"slash on the form", chr("/"), kNone, facts(Page::NewConnection), false, {}},
    };
    // Only the key and modifiers are set on the event; the steps must match in count and order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pemu_ui::KeyEvent event;
        event.key = c.key;
        event.modifiers = c.modifiers;
        const auto binding = remote::app::bind_key(event, c.facts);
        EXPECT_EQ(binding.handled, c.handled);
        EXPECT_EQ(binding.steps, c.steps);
    }
}

TEST(KeyBindings, ReleasesBindNothingButBelongToAnOpenDialog) {
    // A released Escape, which binds nothing on the form.
    pemu_ui::KeyEvent release;
    release.state = pemu_ui::KeyState::Released;
    release.key = LogicalKey::of(NamedKey::Escape);
    EXPECT_FALSE(remote::app::bind_key(release, facts(Page::NewConnection)).handled);
    auto f = facts(Page::List);
    f.confirmation_pending = true;
    // With a dialog open the release is claimed with no steps, so it never reaches what lies under
    // the dialog.
    const auto binding = remote::app::bind_key(release, f);
    EXPECT_TRUE(binding.handled);
    EXPECT_TRUE(binding.steps.empty());
}

class WindowKeys : public ShellHarness {};

TEST_F(WindowKeys, CtrlFFromTheFormShowsTheListAndFocusesSearch) {
    make(1280);
    m_app->dispatch(cmd::NewConnection{});
    // A new connection starts focused on the name field.
    ASSERT_EQ(state().focused_field, 1);
    // Ctrl+F from the form shows the list and focuses the search, moving focus off the name field.
    ctrl('f');
    EXPECT_EQ(m_app->view(), ViewMode::list());
    EXPECT_EQ(state().focused_field, 0);
    EXPECT_TRUE(m_app->text_fields().field(0).focused());
    EXPECT_FALSE(m_app->text_fields().field(1).focused());
}

TEST_F(WindowKeys, TypingSearchesAndEscapeEmptiesTheSearch) {
    make(1280);
    // Slash on the list focuses the search.
    key(LogicalKey::of(std::string("/")));
    ASSERT_EQ(state().focused_field, 0);
    pemu_ui::KeyEvent typed;
    typed.key = LogicalKey::of(std::string("v"));
    // The text of the event, not its key, is what lands in the search.
    typed.text = "v";
    EXPECT_TRUE(m_app->handle_event(typed));
    EXPECT_EQ(state().search, "v");
    // Escape in the search empties it and gives up focus, clearing the field's own text too.
    key(NamedKey::Escape);
    EXPECT_EQ(state().search, "");
    EXPECT_FALSE(state().focused_field.has_value());
    EXPECT_EQ(m_app->text_fields().field(0).text(), "");
}

TEST_F(WindowKeys, EnterConnectsTheSelectionEvenWhenTheSearchHidesIt) {
    make(1280);
    const auto studio = m_app->selection();
    ASSERT_TRUE(studio.has_value());
    // ArrowDown moves the selection to the row below.
    key(NamedKey::ArrowDown); // "Studio Node", a device profile that asks first
    ASSERT_EQ(m_app->selection(), id_of("Studio Node"));
    key(LogicalKey::of(std::string("/")));
    pemu_ui::KeyEvent typed;
    typed.key = LogicalKey::of(std::string("z"));
    // Searching "zzz" hides the selected row without clearing the selection.
    typed.text = "zzz";
    m_app->handle_event(typed);
    paint();
    ASSERT_FALSE(centre_of(cmd::SelectConnection{id_of("Studio Node")}).has_value()) << "the row is hidden";
    // Enter acts on the selection rather than on the visible rows; this device profile asks first,
    // so a confirmation is pending instead of a connection.
    key(NamedKey::Enter);
    ASSERT_TRUE(m_app->controller().pending_confirmation().has_value());
    EXPECT_EQ(m_app->controller().pending_confirmation()->connection, id_of("Studio Node"));
}

TEST_F(WindowKeys, TabCyclesTheFieldsOfTheKind) {
    make(1280);
    m_app->dispatch(cmd::NewConnection{});
    m_app->dispatch(cmd::SetKind{remote::actions::ConnectionKind::Pemu});
    std::vector<int> visited;
    // Starting on the name field, Tab in a Pemu form only swaps between name and host: 2, 1, 2.
    for (int i = 0; i < 3; ++i) {
        key(NamedKey::Tab);
        visited.push_back(*state().focused_field);
    }
    EXPECT_EQ(visited, (std::vector<int>{2, 1, 2}));
    // Switching kinds keeps the focus on the host, so VNC's cycle continues 3, 5, 1, 2.
    m_app->dispatch(cmd::SetKind{remote::actions::ConnectionKind::Vnc});
    visited.clear();
    for (int i = 0; i < 4; ++i) {
        key(NamedKey::Tab);
        visited.push_back(*state().focused_field);
    }
    EXPECT_EQ(visited, (std::vector<int>{3, 5, 1, 2})) << "from the host on; VNC has no user field";
}

TEST_F(WindowKeys, NarrowEscapeClosesTheRailBeforeLeavingTheForm) {
    make(700);
    m_app->set_reduced_motion(true);
    m_app->dispatch(cmd::NewConnection{});
    // Opens the navigation rail, which the narrow width keeps closed by default.
    m_app->dispatch(cmd::ToggleNavigation{});
    // First Escape closes only the rail; the second leaves the form.
    key(NamedKey::Escape);
    EXPECT_FALSE(state().flap_open());
    EXPECT_EQ(m_app->view(), ViewMode::new_connection());
    key(NamedKey::Escape);
    EXPECT_EQ(m_app->view(), ViewMode::list());
}

TEST_F(WindowKeys, EscapeLeavesFullscreenThenAFinishedSession) {
    make(1280);
    const auto nas = id_of("Office NAS");
    // A failed static status opens the session page for the profile without a live session.
    m_app->controller().show_static_status(nas, support::WorkerStatus::failed("Connection refused"));
    m_app->dispatch(cmd::ToggleFullscreen{});
    // First Escape only leaves fullscreen; with no live session the second goes back to the list
    // while the session status remains.
    key(NamedKey::Escape);
    EXPECT_FALSE(state().fullscreen);
    EXPECT_EQ(m_app->view(), ViewMode::session(nas));
    key(NamedKey::Escape);
    EXPECT_EQ(m_app->view(), ViewMode::list());
    EXPECT_TRUE(m_app->controller().session_status().has_value()) << "leaving the page keeps the session";
}

} // namespace
} // namespace app_test
