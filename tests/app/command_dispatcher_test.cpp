// Every window command through the one dispatcher.

#include "ShellHarness.h"
#include "app/UiCommand.h"

namespace app_test {
namespace {

using remote::actions::AuthMethod;
using remote::actions::ConnectionId;
using remote::actions::ConnectionKind;
using remote::app::UiCommand;
using remote::app::ViewMode;
namespace cmd = remote::app::cmd;

// Row order is the tag order: each row's index is checked as its tag and its string as its name,
// so a command added anywhere but the end shifts the tag of every command after it.
TEST(UiCommand, TagsAreFixed) {
    const ConnectionId id = ConnectionId::new_v4();
    const std::pair<UiCommand, const char*> kCommands[] = {
        {cmd::ShowList{}, "ShowList"},
        {cmd::NewConnection{}, "NewConnection"},
        {cmd::EditConnection{id}, "EditConnection"},
        {cmd::StartConnection{id}, "StartConnection"},
        {cmd::RequestConnection{id}, "RequestConnection"},
        {cmd::SelectConnection{id}, "SelectConnection"},
        {cmd::ToggleFavourite{id}, "ToggleFavourite"},
        {cmd::RequestDelete{id}, "RequestDelete"},
        {cmd::RequestTrustHostKey{id}, "RequestTrustHostKey"},
        {cmd::RequestForgetHostKey{id}, "RequestForgetHostKey"},
        {cmd::ConfirmPending{}, "ConfirmPending"},
        {cmd::CancelPending{}, "CancelPending"},
        {cmd::FocusField{1}, "FocusField"},
        {cmd::SetKind{ConnectionKind::Vnc}, "SetKind"},
        {cmd::SetAuth{AuthMethod::PublicKey}, "SetAuth"},
        {cmd::SaveForm{}, "SaveForm"},
        {cmd::CancelForm{}, "CancelForm"},
        {cmd::ToggleScaleMode{}, "ToggleScaleMode"},
        {cmd::ToggleFullscreen{}, "ToggleFullscreen"},
        {cmd::Disconnect{}, "Disconnect"},
        {cmd::PickDiscoveredDevice{0}, "PickDiscoveredDevice"},
        {cmd::ToggleNavigation{}, "ToggleNavigation"},
        {cmd::AnswerCredential{}, "AnswerCredential"},
        {cmd::CancelCredential{}, "CancelCredential"},
        {cmd::ToggleRememberSecret{}, "ToggleRememberSecret"},
        {cmd::SetPicture{remote::actions::PictureQuality::Low}, "SetPicture"},
    };
    // This check runs at compile time, so a new UiCommand alternative without a row in this table
    // breaks the build instead of going untested.
    static_assert(std::size(kCommands) == remote::app::kUiCommandCount);
    for (std::size_t tag = 0; tag < std::size(kCommands); ++tag) {
        SCOPED_TRACE(kCommands[tag].second);
        // command_tag is compared with the row's index as a std::size_t, so row 0 (ShowList) must
        // report tag 0 and the last row (SetPicture) must report 25.
        EXPECT_EQ(remote::app::command_tag(kCommands[tag].first), tag);
        EXPECT_EQ(remote::app::command_name(kCommands[tag].first), kCommands[tag].second);
    }
}

class Dispatcher : public ShellHarness {};

// Each command is dispatched against unknown targets, such as a fresh id or device index 99. Even
// when such a command finds nothing to act on, it must still request a repaint.
TEST_F(Dispatcher, EveryCommandMarksTheWindowDirty) {
    make(1280);
    // A freshly generated v4 id matches no seeded profile, so every command carrying it takes its
    // not-found path.
    const ConnectionId gone = ConnectionId::new_v4();
    const UiCommand commands[] = {
        cmd::ShowList{},
        cmd::NewConnection{},
        cmd::EditConnection{gone},
        cmd::StartConnection{gone},
        cmd::RequestConnection{gone},
        cmd::SelectConnection{gone},
        cmd::ToggleFavourite{gone},
        cmd::RequestDelete{gone},
        cmd::RequestTrustHostKey{gone},
        cmd::RequestForgetHostKey{gone},
        cmd::ConfirmPending{},
        cmd::CancelPending{},
        cmd::FocusField{4},
        cmd::SetKind{ConnectionKind::Ssh},
        cmd::SetAuth{AuthMethod::Password},
        cmd::SaveForm{},
        cmd::CancelForm{},
        cmd::ToggleScaleMode{},
        cmd::ToggleFullscreen{},
        cmd::Disconnect{},
        cmd::PickDiscoveredDevice{99},
        cmd::ToggleNavigation{},
        cmd::SetPicture{remote::actions::PictureQuality::Lossless},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(remote::app::command_name(command));
        // The flag is cleared before each dispatch so that a repaint requested by the previous
        // command cannot satisfy this command's expectation.
        m_app->clear_repaint();
        m_app->dispatch(command);
        EXPECT_TRUE(m_app->needs_repaint());
    }
}

TEST_F(Dispatcher, CommandsForAMissingProfileChangeNothing) {
    make(1280);
    const ConnectionId gone = ConnectionId::new_v4();
    // The snapshots are taken once, before the loop, so every command is compared with the same
    // starting state and a change made by an earlier command also fails each later one.
    const auto selection = m_app->selection();
    const auto connections = m_app->connections();
    for (const UiCommand& command :
         {UiCommand{cmd::EditConnection{gone}}, UiCommand{cmd::SelectConnection{gone}},
          UiCommand{cmd::ToggleFavourite{gone}}, UiCommand{cmd::StartConnection{gone}}}) {
        SCOPED_TRACE(remote::app::command_name(command));
        m_app->dispatch(command);
        EXPECT_EQ(m_app->view(), ViewMode::list());
        EXPECT_EQ(m_app->selection(), selection);
        EXPECT_EQ(m_app->connections(), connections);
        // StartConnection with an unknown id must not leave any session status behind.
        EXPECT_FALSE(m_app->controller().session_status().has_value());
    }
}

TEST_F(Dispatcher, ListCommands) {
    make(1280);
    const auto nas = id_of("Office NAS");
    m_app->dispatch(cmd::SelectConnection{nas});
    EXPECT_EQ(m_app->selection(), nas);
    m_app->dispatch(cmd::ToggleFavourite{nas});
    // The seeded "Office NAS" is expected at index 2; the ASSERT on its id guards the favourite
    // check against reading a different profile.
    const auto* profile = &m_app->connections()[2];
    ASSERT_EQ(profile->id, nas);
    EXPECT_TRUE(profile->favorite);

    m_app->dispatch(cmd::RequestConnection{nas}); // VNC without live sessions starts at once
    EXPECT_EQ(m_app->view(), ViewMode::session(nas));
    m_app->dispatch(cmd::ShowList{});
    EXPECT_EQ(m_app->view(), ViewMode::list());
    // ShowList only changes the view, so a session keeps running after its window is left.
    EXPECT_TRUE(m_app->controller().session_status().has_value()) << "ShowList keeps the session";
    m_app->dispatch(cmd::Disconnect{});
    EXPECT_FALSE(m_app->controller().session_status().has_value());

    // Cancelling a pending delete must leave every profile in place, and the notice is compared
    // word for word.
    m_app->dispatch(cmd::RequestDelete{nas});
    m_app->dispatch(cmd::CancelPending{});
    EXPECT_EQ(m_app->controller().notice(), "Action cancelled. No connection or profile was changed.");
    m_app->dispatch(cmd::RequestDelete{nas});
    m_app->dispatch(cmd::ConfirmPending{});
    // The harness seeds 8 profiles, so one confirmed delete leaves 7; FormCommands depends on the
    // same count and adds one to reach 9.
    EXPECT_EQ(m_app->connections().size(), 7u);
    EXPECT_NE(m_app->selection(), nas) << "the selection moves off a deleted connection";
}

// scale_to_fit starts true and one toggle clears it, and two fullscreen toggles return to the
// start. From the initial state, the first navigation toggle records an explicit false and the
// second records true.
TEST_F(Dispatcher, SessionToggles) {
    make(1280);
    EXPECT_TRUE(state().scale_to_fit);
    m_app->dispatch(cmd::ToggleScaleMode{});
    EXPECT_FALSE(state().scale_to_fit);
    m_app->dispatch(cmd::ToggleFullscreen{});
    EXPECT_TRUE(state().fullscreen);
    m_app->dispatch(cmd::ToggleFullscreen{});
    EXPECT_FALSE(state().fullscreen);
    m_app->dispatch(cmd::ToggleNavigation{});
    EXPECT_EQ(state().flap.explicit_choice(), false);
    m_app->dispatch(cmd::ToggleNavigation{});
    EXPECT_EQ(state().flap.explicit_choice(), true);
}

// A new form starts with the SSH defaults, which put "22" in the port and the focus on field 1.
TEST_F(Dispatcher, FormCommands) {
    make(1280);
    m_app->dispatch(cmd::NewConnection{});
    EXPECT_EQ(m_app->view(), ViewMode::new_connection());
    EXPECT_EQ(state().focused_field, 1);
    EXPECT_EQ(m_app->form().form.port, "22");

    // Saving an empty form only marks the submit attempt: the view stays on the form and the focus
    // stays on field 1.
    m_app->dispatch(cmd::SaveForm{});
    EXPECT_TRUE(m_app->form().submit_attempted);
    EXPECT_EQ(m_app->view(), ViewMode::new_connection()) << "a save with problems stays";
    EXPECT_EQ(state().focused_field, 1);

    // Choosing Pemu clears the port and forces DeviceIdentity, and a password is then refused.
    // Switching back to Ssh restores "22" and Password.
    m_app->dispatch(cmd::SetKind{ConnectionKind::Pemu});
    EXPECT_EQ(m_app->form().form.port, "");
    EXPECT_EQ(m_app->form().form.auth, AuthMethod::DeviceIdentity);
    m_app->dispatch(cmd::SetAuth{AuthMethod::Password});
    EXPECT_EQ(m_app->form().form.auth, AuthMethod::DeviceIdentity) << "not offered for a device";
    m_app->dispatch(cmd::SetKind{ConnectionKind::Ssh});
    EXPECT_EQ(m_app->form().form.port, "22");
    EXPECT_EQ(m_app->form().form.auth, AuthMethod::Password);
    m_app->dispatch(cmd::SetAuth{AuthMethod::PublicKey});
    EXPECT_EQ(m_app->form().form.auth, AuthMethod::PublicKey);

    // Index 99 lies past the discovered list and changes nothing. Index 2 fills in the name, sets
    // the kind to Pemu and puts the device's endpoint id into text field 2.
    m_app->dispatch(cmd::PickDiscoveredDevice{99});
    EXPECT_EQ(m_app->form().form.kind, ConnectionKind::Ssh) << "a stale index is ignored";
    m_app->dispatch(cmd::PickDiscoveredDevice{2});
    EXPECT_EQ(m_app->form().form.name, "Living Room TV");
    EXPECT_EQ(m_app->form().form.kind, ConnectionKind::Pemu);
    EXPECT_EQ(m_app->text_fields().field(2).text(), m_app->discovered_devices()[2].endpoint_id);

    // This save is valid, so the form closes and its focus is cleared. The profile is appended as
    // the ninth one and becomes the selection.
    m_app->dispatch(cmd::SaveForm{});
    EXPECT_EQ(m_app->view(), ViewMode::list());
    EXPECT_FALSE(state().focused_field.has_value());
    ASSERT_EQ(m_app->connections().size(), 9u);
    EXPECT_EQ(m_app->selection(), m_app->connections().back().id);
    EXPECT_EQ(m_app->connections().back().name, "Living Room TV");
}

TEST_F(Dispatcher, EditingKeepsTheIdAndCancelSavesNothing) {
    make(1280);
    const auto vault = id_of("Backup Vault");
    m_app->dispatch(cmd::EditConnection{vault});
    EXPECT_EQ(m_app->view(), ViewMode::edit(vault));
    // The seeded "Backup Vault" sits at index 7 with port 5901. Text field 1 holds its name and
    // field 3 holds its port.
    EXPECT_EQ(m_app->form().form.port, "5901");
    EXPECT_EQ(m_app->text_fields().field(1).text(), "Backup Vault");

    m_app->dispatch(cmd::FocusField{3});
    pemu_ui::KeyEvent typed;
    typed.key = pemu_ui::LogicalKey::of(std::string("7"));
    typed.text = "7";
    m_app->handle_event(typed);
    // Typed text goes at the end of the focused field, so typing "7" into "5901" gives "59017".
    EXPECT_EQ(m_app->form().form.port, "59017");
    m_app->dispatch(cmd::CancelForm{});
    EXPECT_EQ(m_app->view(), ViewMode::list());
    // CancelForm discards the edit, so the stored port is still the number 5901.
    EXPECT_EQ(m_app->connections()[7].port, 5901);

    m_app->dispatch(cmd::EditConnection{vault});
    m_app->dispatch(cmd::FocusField{1});
    typed.key = pemu_ui::LogicalKey::of(std::string("!"));
    typed.text = "!";
    m_app->handle_event(typed);
    // Saving an edit replaces the profile in place, so the count stays 8 and index 7 keeps the
    // same id with the new name.
    m_app->dispatch(cmd::SaveForm{});
    ASSERT_EQ(m_app->connections().size(), 8u);
    EXPECT_EQ(m_app->connections()[7].id, vault);
    EXPECT_EQ(m_app->connections()[7].name, "Backup Vault!");
}

} // namespace
} // namespace app_test
