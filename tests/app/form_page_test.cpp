// The connection form: its model rules as tables, its layout on the recording scene, and a
// user's whole round through the window with the document on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ShellHarness.h"
#include "app/FormState.h"
#include "app/OwnDeviceId.h"
#include "app/pages/FormPage.h"
#include "doc/ConnectionDocument.h"
#include "doc/RemoteActionKind.h"
#include "fixtures/TestSupport.h"
#include "platform/actions/App.h"
#include "platform/doc/Persist.h"

namespace app_test {
namespace {

using pemu_ui::NamedKey;
using pemu_ui::Rect;
using remote::actions::AuthMethod;
using remote::actions::ConnectionKind;
using remote::app::FormState;
using remote::app::UiCommand;
using remote::app::ViewMode;
namespace cmd = remote::app::cmd;

// Vertical gap between a section's label text and the control under it; each expected control top
// below is the label's top plus its measured height plus this gap.
constexpr double kLabelGap = 4;

// ---- The model ----------------------------------------------------------------------------

TEST(FormModel, SetKindCarriesPortAndAuthentication) {
    // Each row sets the kind, authentication and port text a form starts with, switches it to
    // `to`, and names the port and authentication that must follow.
    struct Case {
        ConnectionKind from;
        AuthMethod auth;
        std::string port;
        ConnectionKind to;
        std::string want_port;
        AuthMethod want_auth;
    };
    // The rows expect a usable port to be kept across kinds (SSH "22" stays "22" under VNC, VNC
    // "5901" stays under SSH), an empty or " 0 " port to take the new kind's default (5900 for
    // VNC, 22 for SSH, 3389 for RDP), a switch to Pemu to clear the port and use DeviceIdentity,
    // and any other switch to land on Password.
    const std::vector<Case> cases = {
        {ConnectionKind::Ssh, AuthMethod::Password, "22", ConnectionKind::Vnc, "22", AuthMethod::Password},
        {ConnectionKind::Ssh, AuthMethod::Password, "", ConnectionKind::Vnc, "5900", AuthMethod::Password},
        {ConnectionKind::Ssh, AuthMethod::Password, " 0 ", ConnectionKind::Vnc, "5900", AuthMethod::Password},
        {ConnectionKind::Ssh, AuthMethod::PublicKey, "2222", ConnectionKind::Vnc, "2222", AuthMethod::Password},
        {ConnectionKind::Ssh, AuthMethod::PublicKey, "22", ConnectionKind::Pemu, "", AuthMethod::DeviceIdentity},
        {ConnectionKind::Pemu, AuthMethod::DeviceIdentity, "", ConnectionKind::Ssh, "22", AuthMethod::Password},
        {ConnectionKind::Pemu, AuthMethod::DeviceIdentity, "", ConnectionKind::Rdp, "3389", AuthMethod::Password},
        {ConnectionKind::Vnc, AuthMethod::Password, "5901", ConnectionKind::Ssh, "5901", AuthMethod::Password},
    };
    // A fresh FormState for every row, so nothing one switch leaves behind reaches the next row.
    for (const auto& c : cases) {
        FormState form;
        form.form.kind = c.from;
        form.form.auth = c.auth;
        form.form.port = c.port;
        form.set_kind(c.to);
        EXPECT_EQ(form.form.kind, c.to);
        // The failure text names the starting port and the target kind as a number, so a failing
        // row can be found in the table.
        EXPECT_EQ(form.form.port, c.want_port) << "port '" << c.port << "' to kind " << static_cast<int>(c.to);
        EXPECT_EQ(form.form.auth, c.want_auth) << "port '" << c.port << "' to kind " << static_cast<int>(c.to);
    }
}

TEST(FormModel, TabWrapsThroughTheFieldsOfTheKind) {
    struct Case {
        ConnectionKind kind;
        std::vector<int> order;
    };
    // SSH and RDP step through fields 1 to 5, VNC skips field 4 (it has no user field), and Pemu
    // has only the name and host fields.
    const std::vector<Case> cases = {{ConnectionKind::Ssh, {1, 2, 3, 4, 5}},
                                     {ConnectionKind::Rdp, {1, 2, 3, 4, 5}},
                                     {ConnectionKind::Vnc, {1, 2, 3, 5}},
                                     {ConnectionKind::Pemu, {1, 2}}};
    for (const auto& c : cases) {
        FormState form;
        form.form.kind = c.kind;
        // With no field focused, the first field of the order comes next.
        EXPECT_EQ(form.next_field(std::nullopt), 1);
        // Traced for VNC: visited starts as {1}, then 1→2, 2→3, 3→5 and 5→1 give {1,2,3,5,1},
        // which is the order with its first field appended.
        std::vector<int> visited{form.next_field(std::nullopt)};
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            visited.push_back(form.next_field(visited.back()));
        }
        auto want = c.order;
        want.push_back(c.order.front()); // wraps
        EXPECT_EQ(visited, want) << static_cast<int>(c.kind);
        // The search field belongs to no kind's order, so asking for the field after it restarts
        // at field 1.
        EXPECT_EQ(form.next_field(remote::app::kSearchField), 1) << "a field outside the order restarts";
    }
}

TEST(FormModel, MessagesShowOncePerTouchedFieldOrAfterASave) {
    // The touched flags stand for fields the user has left and submit for a tried save; the port
    // starts at "22", which passes, so only the rows that change it bring up a port message.
    struct Case {
        std::string what;
        bool name_touched = false;
        bool host_touched = false;
        bool port_touched = false;
        bool submit = false;
        std::string port = "22";
        std::string want;
    };
    // Expected texts; shown messages are joined with the middle-dot separator in name, host, port
    // order.
    const std::string name = "Name is required";
    const std::string host = "Host is required";
    const std::string port = "Port must be 1\u201365535";
    const std::string dot = " \u00b7 ";
    // "bad port, untouched" shows nothing because "0" waits for the port to be left; "save tried"
    // shows all three, since the empty name, host and port all fail once a save was attempted.
    const std::vector<Case> cases = {
        {.what = "fresh form", .want = ""},
        {.what = "name left", .name_touched = true, .want = name},
        {.what = "host left", .host_touched = true, .want = host},
        {.what = "port fine, left", .port_touched = true, .want = ""},
        {.what = "bad port, untouched", .port = "0", .want = ""},
        {.what = "bad port, left", .port_touched = true, .port = "70000", .want = port},
        {.what = "save tried", .submit = true, .port = "", .want = name + dot + host + dot + port},
    };
    // Only the port and the flags are set on each fresh form, leaving the name and host empty.
    for (const auto& c : cases) {
        FormState form;
        form.form.port = c.port;
        form.name_touched = c.name_touched;
        form.host_touched = c.host_touched;
        form.port_touched = c.port_touched;
        form.submit_attempted = c.submit;
        EXPECT_EQ(form.shown_messages(), c.want) << c.what;
    }

    // Name set so the host is the only problem; the kind is switched to Pemu before the host is
    // written, because set_kind rewrites the port and authentication.
    FormState device;
    device.form.name = "tv";
    device.set_kind(ConnectionKind::Pemu);
    device.form.host = "not-an-endpoint";
    EXPECT_EQ(device.shown_messages(), "") << "a device host problem waits for the host to be left";
    // touch stands for leaving the host field, which releases the waiting message.
    device.touch(remote::app::kHostField);
    EXPECT_EQ(device.shown_messages(), "Pemu device node must be an exact certified endpoint id.");
}

TEST(FormModel, TextsLongerThanAConnectionHoldsAreProblemsShownAtOnce) {
    FormState form;
    // Exactly at the 512-character limit; the group is 256 characters once its surrounding spaces
    // are trimmed, also at its limit, so no problem is reported yet.
    form.form.name = std::string(512, 'n');
    form.form.host = "h";
    form.form.group = "  " + std::string(256, 'g') + "  "; // the saved text is trimmed
    EXPECT_TRUE(form.problems().empty());
    // Each text is now one past its limit: 513 characters of name, 254 of host (limit 253) and 257
    // of user (limit 256).
    form.form.name += "\u00e9"; // characters, not bytes, are counted
    form.form.user = std::string(257, 'u');
    form.form.host = std::string(254, 'h');
    // Problems come in name, host, user order whatever order the texts were changed in.
    EXPECT_EQ(form.problems(), (std::vector<std::string>{"Name is longer than 512 characters",
                                                         "Host is longer than 253 characters",
                                                         "User is longer than 256 characters"}));
    // No field is touched and no save tried, yet length problems are shown at once, joined with
    // the separator.
    EXPECT_EQ(form.shown_messages(), "Name is longer than 512 characters \u00b7 Host is longer than 253 characters"
                                     " \u00b7 User is longer than 256 characters");
}

// ---- The page -----------------------------------------------------------------------------

class FormPage : public ShellHarness {
public:
    // Left and right x of the form's centred column, taken from form_column over the shell's
    // content rect.
    struct Column {
        double left;
        double right;
    };
    Column column() const {
        const auto c = remote::app::form_column(m_app->shell().content_rect());
        return {c.left, c.right};
    }
    // An empty Rect stands in when the field has no painted region, so a missing field fails the
    // comparisons instead of crashing on an empty optional.
    Rect field(int index) const { return region_rect(cmd::FocusField{index}).value_or(Rect{}); }
    // Labels are measured at size 12, semibold, which the layout expectations use to predict where
    // each control starts.
    double label_height(const std::string& label) {
        return m_text.measure_weighted(label, 12, pemu_ui::FontWeight::Semibold).height;
    }
    bool has_region(const UiCommand& command) const { return region_rect(command).has_value(); }
};

TEST_F(FormPage, LaysOutTheColumnFieldsAndButtons) {
    // Both a wide and a narrow window, so the column's cap and its margins are each checked.
    for (const double width : {1280.0, 700.0}) {
        SCOPED_TRACE(width);
        make(width);
        m_app->dispatch(cmd::NewConnection{});
        const auto scene = settle();
        const Rect content = m_app->shell().content_rect();
        const auto [left, right] = column();
        // The column is the content width less 48, capped at 560; centring puts 24 of the margin
        // on each side.
        EXPECT_DOUBLE_EQ(right - left, std::min(content.width() - 48, 560.0));
        EXPECT_DOUBLE_EQ(left - content.x0, content.x1 - right) << "centred";

        const auto* title = find_text(scene, "New connection");
        ASSERT_NE(title, nullptr);
        // Title sits 24 in and 18 down from the content's corner, 22 bold.
        EXPECT_EQ(title->origin, (pemu_ui::Point{content.x0 + 24, content.y0 + 18}));
        EXPECT_EQ(title->size, 22);
        EXPECT_EQ(title->weight, pemu_ui::FontWeight::Bold);
        EXPECT_EQ(find_text(scene, "Protocol")->origin, (pemu_ui::Point{left, content.y0 + 72}));

        const Rect protocol_ssh = *region_rect(cmd::SetKind{ConnectionKind::Ssh});
        const Rect protocol_pemu = *region_rect(cmd::SetKind{ConnectionKind::Pemu});
        // The protocol row starts under the "Protocol" label at content top + 72, by the label's
        // height plus the gap; its buttons are 40 tall and span the column from SSH at the left to
        // Pemu at the right.
        const double protocol_top = content.y0 + 72 + label_height("Protocol") + kLabelGap;
        EXPECT_EQ(protocol_ssh.y0, protocol_top);
        EXPECT_EQ(protocol_pemu.y1, protocol_top + 40);
        EXPECT_EQ(protocol_ssh.x0, left);
        EXPECT_EQ(protocol_pemu.x1, right);

        // Each section starts 56 below the control above it.
        const Rect name = field(1);
        const Rect host = field(2);
        const Rect port = field(3);
        const Rect user = field(4);
        const Rect group = field(5);
        // Name: 56 below the protocol row's top, then its label and gap, 40 tall across the
        // column.
        EXPECT_EQ(name, (Rect{left, protocol_top + 56 + label_height("Name") + kLabelGap, right,
                              protocol_top + 56 + label_height("Name") + kLabelGap + 40}));
        EXPECT_EQ(host.y0, name.y0 + 56 + label_height("Host") + kLabelGap);
        // Host ends 130 before the right edge and the port starts 118 before it, leaving a 12 gap
        // between them on the same row.
        EXPECT_EQ(host.x1, right - 130);
        EXPECT_EQ(port, (Rect{right - 118, host.y0, right, host.y1}));
        const double w = right - left;
        // User and group split the column with a 12 gap: for w = 560, user ends at left + 274 and
        // group starts at left + 286.
        EXPECT_EQ(user, (Rect{left, host.y0 + 56 + label_height("User") + kLabelGap, left + (w - 12) / 2,
                              host.y0 + 56 + label_height("User") + kLabelGap + 40}));
        EXPECT_EQ(group, (Rect{left + (w + 12) / 2, user.y0, right, user.y1}));
        const Rect password = *region_rect(cmd::SetAuth{AuthMethod::Password});
        EXPECT_EQ(password.y0, user.y0 + 56 + label_height("Authentication") + kLabelGap);

        // Messages start 56 below the password row; Save is 120 wide at the right, Cancel 98 wide
        // 12 to its left, both 40 tall and 28 below the message line.
        const double message_y = password.y0 + 56;
        const auto* hint = find_text(scene, "Enter a name and target to save this connection.");
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->origin, (pemu_ui::Point{left, message_y}));
        EXPECT_EQ(*region_rect(cmd::SaveForm{}), (Rect{right - 120, message_y + 28, right, message_y + 68}));
        EXPECT_EQ(*region_rect(cmd::CancelForm{}), (Rect{right - 230, message_y + 28, right - 132, message_y + 68}));
        // A new connection has nothing to delete.
        EXPECT_FALSE(find_text(scene, "Delete")) << "only when editing";
    }
}

TEST_F(FormPage, EditingAddsDeleteAtTheLeftOfTheButtonRow) {
    make(1280);
    // "Backup Vault" is one of the harness's profiles; the checks below treat it as a VNC profile.
    const auto vault = id_of("Backup Vault");
    m_app->dispatch(cmd::EditConnection{vault});
    const auto scene = settle();
    ASSERT_NE(find_text(scene, "Edit connection"), nullptr);
    const auto [left, right] = column();
    const Rect save = *region_rect(cmd::SaveForm{});
    // Delete takes 120 at the column's left on Save's row.
    EXPECT_EQ(*region_rect(cmd::RequestDelete{vault}), (Rect{left, save.y0, left + 120, save.y1}));
    // VNC: the group takes the whole width and there is no user field.
    EXPECT_EQ(field(5).x0, left);
    EXPECT_EQ(field(5).x1, right);
    EXPECT_FALSE(has_region(cmd::FocusField{4}));
}

TEST_F(FormPage, MessagesThatWrapPushTheButtonsDown) {
    // A 400 wide window narrows the column so the joined messages wrap.
    make(400);
    m_app->dispatch(cmd::NewConnection{});
    // Two backspaces remove the default "22", and "0" leaves an invalid port; the save marks the
    // form as submitted, so name, host and port messages all show.
    m_app->dispatch(cmd::FocusField{3});
    key(NamedKey::Backspace);
    key(NamedKey::Backspace);
    type("0");
    m_app->dispatch(cmd::SaveForm{});
    const auto scene = settle();
    const std::string shown = m_app->form().shown_messages();
    const auto* line = find_text(scene, shown);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->color, pemu_ui::Colors::dark().offline);
    const auto [left, right] = column();
    // Measured at 12.5 wrapped to the column width, as the message is drawn; more than 28 tall
    // means several lines.
    const double height = m_text.measure(shown, 12.5, right - left).height;
    ASSERT_GT(height, 28) << "the case needs a message of several lines";
    const Rect save = *region_rect(cmd::SaveForm{});
    // Save sits at least 8 below the last message line, so the buttons move down with the wrapped
    // text.
    EXPECT_GE(save.y0, line->origin.y + height + 8);
}

TEST_F(FormPage, RdpProfileShowsTheNoticeAndOnlyPassword) {
    make(1280);
    // "Win Workstation" is the harness's RDP profile, which the protocol row offers no button for.
    m_app->dispatch(cmd::EditConnection{id_of("Win Workstation")});
    const auto scene = settle();
    // Only the chosen kind's label is semibold, so none of the three offered kinds may be.
    for (const std::string label : {"SSH", "VNC", "Pemu"}) {
        ASSERT_NE(find_text(scene, label), nullptr);
        EXPECT_NE(find_text(scene, label)->weight, pemu_ui::FontWeight::Semibold) << label << " is not selected";
    }
    ASSERT_NE(find_text(scene, "Legacy RDP profile"), nullptr);
    EXPECT_NE(find_text(scene, "RDP has no client backend here. Select SSH, VNC, or Pemu to migrate this profile."),
              nullptr);
    // RDP offers only password authentication.
    EXPECT_TRUE(has_region(cmd::SetAuth{AuthMethod::Password}));
    EXPECT_FALSE(has_region(cmd::SetAuth{AuthMethod::PublicKey}));
    // The notice's 66 sit between the protocol and the name.
    const Rect protocol = *region_rect(cmd::SetKind{ConnectionKind::Ssh});
    // Name starts 56 below the protocol row plus the notice's 66, then its label and gap.
    EXPECT_EQ(field(1).y0, protocol.y0 + 56 + 66 + label_height("Name") + kLabelGap);
}

TEST_F(FormPage, DeviceFormListsDiscoveredDevicesAndMarksThePickedOne) {
    make(1280);
    m_app->dispatch(cmd::NewConnection{});
    m_app->dispatch(cmd::SetKind{ConnectionKind::Pemu});
    auto scene = settle();
    const auto [left, right] = column();
    const auto& devices = m_app->discovered_devices();
    // The harness supplies four discovered devices.
    ASSERT_EQ(devices.size(), 4u);
    const Rect first = *region_rect(cmd::PickDiscoveredDevice{0});
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const Rect row = *region_rect(cmd::PickDiscoveredDevice{i});
        // Rows are 36 tall on a 44 step, 8 apart: the third row (i = 2) starts 88 below the first.
        EXPECT_EQ(row, (Rect{left, first.y0 + 44.0 * static_cast<double>(i), right,
                             first.y0 + 44.0 * static_cast<double>(i) + 36}));
        const auto* name = find_text(scene, devices[i].name);
        ASSERT_NE(name, nullptr);
        // The name is 30 in from the column's left; the id shows its first 12 characters with an
        // ellipsis, 160 before the right edge.
        EXPECT_EQ(name->origin, (pemu_ui::Point{left + 30, row.y0 + 18 - 8}));
        const auto* id = find_text(scene, devices[i].endpoint_id.substr(0, 12) + "\u2026");
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(id->origin, (pemu_ui::Point{right - 160, row.y0 + 18 - 7}));
    }
    const Rect last = *region_rect(cmd::PickDiscoveredDevice{3});
    // Name field 8 below the last device row, then its label and gap.
    EXPECT_EQ(field(1).y0, last.y1 + 8 + label_height("Name") + kLabelGap);
    EXPECT_EQ(field(2).x1, right) << "a device node takes the full width";
    EXPECT_FALSE(has_region(cmd::FocusField{3}));
    // The device identity is shown as a card rather than a choosable authentication method.
    EXPECT_FALSE(has_region(cmd::SetAuth{AuthMethod::DeviceIdentity})) << "a card, not a choice";
    EXPECT_NE(find_text(scene, "Device node"), nullptr);
    EXPECT_EQ(m_app->text_fields().field(2).placeholder(), "certified Pemu endpoint id");

    const Rect second = *region_rect(cmd::PickDiscoveredDevice{1});
    // An unpicked row paints a single rounded fill.
    EXPECT_TRUE(rounded_fills_at(scene, second).size() == 1) << "an unpicked row is a plain card";
    // Clicking the row's centre copies that device's id into the host and its name into the name,
    // and focuses the name field.
    click({(second.x0 + second.x1) / 2, (second.y0 + second.y1) / 2});
    scene = settle();
    EXPECT_EQ(m_app->form().form.host, devices[1].endpoint_id);
    EXPECT_EQ(m_app->form().form.name, devices[1].name);
    EXPECT_EQ(m_app->window_state().focused_field, 1);
    const auto fills = rounded_fills_at(scene, second);
    ASSERT_FALSE(fills.empty());
    // The first rounded fill at the picked row carries the raised-edge color.
    const auto& fill = std::get<pemu_ui::RecordingScene::Fill>(scene.ops()[fills.front()]);
    EXPECT_EQ(std::get<pemu_ui::Color>(fill.brush), pemu_ui::Colors::dark().raised_edge) << "the picked row is raised";
}

TEST_F(FormPage, DeviceFormShowsThisDevicesIdAndThePickedDevicesWholeIdInGroups) {
    make(1280);
    pemu_endpoint::EndpointId::Bytes seed{};
    // Every seed byte set to 0x5a gives a fixed id to look for; it is set before the form opens.
    seed.fill(0x5a);
    const auto own = pemu_endpoint::EndpointId::from_secret_seed(seed);
    m_app->set_own_device_id(remote::app::OwnDeviceId::of(own));
    m_app->dispatch(cmd::NewConnection{});
    m_app->dispatch(cmd::SetKind{ConnectionKind::Pemu});
    auto scene = settle();
    const auto [left, right] = column();
    const auto* label = find_text(scene, "This device");
    ASSERT_NE(label, nullptr);
    const auto* mine = find_text(scene, own.to_grouped_string());
    ASSERT_NE(mine, nullptr) << "this machine's id, every digit, in groups";
    EXPECT_EQ(mine->origin.x, left);
    EXPECT_EQ(mine->origin.y, label->origin.y + label_height("This device") + kLabelGap) << "under its label";
    // The id's measured width at size 12 fits between the column's left and right, so it stays on
    // one line.
    EXPECT_LE(mine->origin.x + m_text.measure(own.to_grouped_string(), 12).width, right) << "on one line";
    const Rect save = *region_rect(cmd::SaveForm{});
    EXPECT_GT(save.y0, mine->origin.y) << "the buttons stay below it";

    // Nothing is picked yet: no device id under the node field.
    const auto& devices = m_app->discovered_devices();
    ASSERT_FALSE(devices.empty());
    // The first device's id parsed and regrouped, as it would appear once picked.
    const auto grouped = pemu_endpoint::EndpointId::parse(devices[0].endpoint_id)->to_grouped_string();
    EXPECT_EQ(find_text(scene, grouped), nullptr);
    m_app->dispatch(cmd::PickDiscoveredDevice{0});
    scene = settle();
    const auto* picked = find_text(scene, grouped);
    ASSERT_NE(picked, nullptr) << "the picked device's whole id";
    EXPECT_EQ(picked->origin.x, left);
    // The picked id sits under the node field and above this device's own id.
    EXPECT_GE(picked->origin.y, field(2).y1) << "under the node field";
    EXPECT_LT(picked->origin.y, find_text(scene, own.to_grouped_string())->origin.y);
    EXPECT_LE(picked->origin.x + m_text.measure(grouped, 12).width, right) << "inside the column";

    // Text that is no endpoint id shows no groups.
    m_app->dispatch(cmd::FocusField{2});
    type("x");
    scene = settle();
    EXPECT_EQ(find_text(scene, grouped), nullptr);
}

TEST_F(FormPage, TypingIntoThePortKeepsDigitsWithTheCaretAtTheEnd) {
    make(1280);
    m_app->dispatch(cmd::NewConnection{});
    settle();
    click(*centre_of(cmd::FocusField{3}));
    const auto& port = m_app->text_fields().field(3);
    // Erases whatever port text is there, however long.
    while (!port.text().empty()) {
        key(NamedKey::Backspace);
    }
    // Letters are dropped: "8a0b" keeps "80", the caret ends after the two digits, and the form's
    // port mirrors the field.
    type("8a0b");
    EXPECT_EQ(port.text(), "80");
    EXPECT_EQ(port.cursor_pos(), 2u);
    EXPECT_EQ(m_app->form().form.port, "80");
}

TEST_F(FormPage, LeavingTheEmptyNameShowsOnlyItsMessage) {
    make(1280);
    m_app->dispatch(cmd::NewConnection{});
    auto scene = settle();
    EXPECT_NE(find_text(scene, "Enter a name and target to save this connection."), nullptr);
    // New connection focuses the name; Tab leaves it empty, which touches it and moves focus to
    // the host.
    key(NamedKey::Tab);
    EXPECT_EQ(state().focused_field, 2);
    scene = settle();
    EXPECT_NE(find_text(scene, "Name is required"), nullptr);
    EXPECT_EQ(m_app->form().shown_messages(), "Name is required");

    // The port still holds "22", so only name and host fail; focus goes back to the name field and
    // the page stays on the form.
    key(NamedKey::Enter); // Save with problems
    scene = settle();
    EXPECT_EQ(state().focused_field, 1);
    EXPECT_NE(find_text(scene, "Name is required \u00b7 Host is required"), nullptr);
    EXPECT_EQ(m_app->view(), ViewMode::new_connection());
}

// ---- A user's round, with the document on disk --------------------------------------------

class FormRound : public ShellHarness {
public:
    // Registers the connection document's action kinds with the platform app whose registry
    // open_window binds.
    FormRound() { remote::doc::register_action_kinds(m_platform); }

    // Opens the file, builds the window, binds its action host to the registry and document, then
    // hands it the document so the stored profiles load; the ASSERT returns early from this void
    // helper on failure.
    void open_window() {
        auto opened = pemu_ui::persist::open(m_path);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        m_persisted.emplace(std::move(*opened));
        make_with({}, 1280);
        m_app->action_host()->bind(m_platform.action_registry(), m_persisted->document());
        m_app->document_changed(m_persisted->document());
        settle();
    }
    /// What the document holds, as the window lists it (order aside).
    void expect_document_matches_window() {
        // Both sides are sorted by id string because the window's order need not match the stored
        // order.
        auto stored = remote::doc::read_profiles(m_persisted->document());
        auto shown = m_app->connections();
        const auto by_id = [](const auto& a, const auto& b) { return a.id.to_string() < b.id.to_string(); };
        std::sort(stored.begin(), stored.end(), by_id);
        std::sort(shown.begin(), shown.end(), by_id);
        EXPECT_EQ(stored, shown);
    }
    /// A second window's document on the same file sees what this window did once it refreshes.
    void expect_other_window_sees_it(pemu_ui::persist::PersistedDocument& other) {
        // refresh rereads the file, so this document sees writes made through the other one.
        ASSERT_TRUE(other.refresh().has_value());
        auto seen = remote::doc::read_profiles(other.document());
        auto shown = m_app->connections();
        const auto by_id = [](const auto& a, const auto& b) { return a.id.to_string() < b.id.to_string(); };
        std::sort(seen.begin(), seen.end(), by_id);
        std::sort(shown.begin(), shown.end(), by_id);
        EXPECT_EQ(seen, shown);
    }
    void click_on(const UiCommand& command) {
        // Fails when the command has no painted region, otherwise clicks its centre and lets the
        // window settle.
        const auto at = centre_of(command);
        ASSERT_TRUE(at.has_value()) << "nothing painted for the command";
        click(*at);
        settle();
    }

    // m_temp is declared before m_path because m_path is initialised from it, and members
    // initialise in declaration order.
    test_support::TempDir m_temp;
    std::string m_path = m_temp.file("document.sqlite");
    pemu_ui::app::App m_platform;
    // Optional so the document can be closed with reset and reopened from disk within one test.
    std::optional<pemu_ui::persist::PersistedDocument> m_persisted;
};

TEST_F(FormRound, AddFindFavouriteEditAndDeleteThroughTheWindow) {
    open_window();
    // A second document on the same file plays another window.
    auto other = pemu_ui::persist::open(m_path);
    ASSERT_TRUE(other.has_value()) << other.error();
    click_on(cmd::NewConnection{});
    type("Lab box");
    // Tab moves from the name to the host, then over the port, leaving its "22", to the user.
    key(NamedKey::Tab);
    type("lab.example");
    key(NamedKey::Tab); // the port keeps 22
    key(NamedKey::Tab);
    type("ops");
    click_on(cmd::SaveForm{});
    ASSERT_EQ(m_app->view(), ViewMode::list());
    ASSERT_EQ(m_app->connections().size(), 1u);
    const auto lab = m_app->connections().front();
    EXPECT_EQ(lab.name, "Lab box");
    EXPECT_EQ(lab.host, "lab.example");
    EXPECT_EQ(lab.port, 22);
    EXPECT_EQ(lab.user, "ops");
    expect_document_matches_window();

    // The search matches "lab.ex" against the host, so the row stays listed.
    click_on(cmd::FocusField{remote::app::kSearchField});
    type("lab.ex");
    auto scene = settle();
    EXPECT_NE(find_text(scene, "Lab box"), nullptr);
    click_on(cmd::ToggleFavourite{lab.id});
    EXPECT_TRUE(m_app->connections().front().favorite);
    expect_document_matches_window();
    expect_other_window_sees_it(*other);

    click_on(cmd::EditConnection{lab.id});
    ASSERT_EQ(m_app->view(), ViewMode::edit(lab.id));
    click_on(cmd::FocusField{3});
    // Two backspaces erase "22" before "2200" is typed.
    key(NamedKey::Backspace);
    key(NamedKey::Backspace);
    type("2200");
    click_on(cmd::SaveForm{});
    EXPECT_EQ(m_app->connections().front().port, 2200);
    EXPECT_TRUE(m_app->connections().front().favorite) << "an edit keeps the favourite";
    expect_document_matches_window();
    expect_other_window_sees_it(*other);

    // Closing and reopening shows the edit and the favourite came from the file, not from window
    // state.
    m_persisted.reset();
    open_window();
    ASSERT_EQ(m_app->connections().size(), 1u);
    EXPECT_EQ(m_app->connections().front().port, 2200);
    EXPECT_TRUE(m_app->connections().front().favorite);

    click_on(cmd::EditConnection{lab.id});
    // Delete only opens a confirmation; the profile stays until it is confirmed.
    click_on(cmd::RequestDelete{lab.id});
    ASSERT_TRUE(m_app->controller().pending_confirmation().has_value()) << "deleting asks first";
    EXPECT_EQ(m_app->connections().size(), 1u);
    click_on(cmd::ConfirmPending{});
    EXPECT_TRUE(m_app->connections().empty());
    expect_document_matches_window();
    expect_other_window_sees_it(*other);

    m_persisted.reset();
    open_window();
    EXPECT_TRUE(m_app->connections().empty());
}

} // namespace
} // namespace app_test
