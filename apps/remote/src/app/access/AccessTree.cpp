/*
 * Builds the screen-reader tree of the window from the app view, the hit regions of the last paint
 * and the text-field editors. build_access_tree makes a short-lived TreeBuilder whose build() lays
 * out a window root: the navigation toolbar, then the one page the view is on, then at most one
 * dialog, then the notice. Nodes that can be acted on take their bounds from the first painted hit
 * region carrying the same command, so the tree matches the paint the regions came from. Node ids
 * follow fixed text patterns such as "remote.connection:<id>:<verb>". Caret and selection offsets
 * are given in characters, not bytes.
 */
#include "app/access/AccessTree.h"

#include <algorithm>

#include <fmt/format.h>

#include "actions/Availability.h"
#include "actions/ConnectionOrder.h"
#include "actions/Validation.h"
#include "app/OwnDeviceId.h"
#include "app/TextFields.h"
#include "app/pages/CredentialDialog.h"
#include "app/pages/ListRows.h"
#include "app/pages/StatusCard.h"
#include "support/Utf8.h"

namespace remote::app {

using actions::ConnectionKind;
using pemu_ui::AccessNode;
using pemu_ui::AccessRole;
using Kind = support::WorkerStatus::Kind;

namespace {

/// Builds nodes against the regions of the last paint.
class TreeBuilder {
public:
    // Holds references only: the view, regions and fields must outlive the builder, which
    // build_access_tree keeps only for one build() call.
    TreeBuilder(const AppView& view, const HitRegions& regions, const TextFields& fields)
        : m_view(view), m_regions(regions), m_fields(fields) {}

    AccessNode build() const;

private:
    /// A node that can be acted on: its id text, and the bounds of its command's region.
    AccessNode bound(AccessRole role, std::string label, std::string_view id, const UiCommand& command) const;
    /// A node known by id but not acted on.
    static AccessNode unbound(AccessRole role, std::string label, std::string_view id);
    /// A text field node with its text, focus and caret.
    AccessNode text_field(std::string label, std::string_view id, int field, std::string value) const;

    // Each page and dialog builder below returns a whole subtree; build() decides which of them
    // run.
    AccessNode navigation() const;
    AccessNode list_page() const;
    AccessNode list_row(const actions::ConnectionProfile& profile) const;
    AccessNode form_page() const;
    AccessNode session_page() const;
    /// "Trust key" or "Forget key" while the status card offers it for an SSH host key.
    std::optional<AccessNode> host_key_button(const actions::ConnectionProfile& profile,
                                              const support::WorkerStatus& status) const;
    AccessNode dialog(const PendingConfirmation& confirmation) const;
    AccessNode credential_dialog() const;

    // The view supplies state, form, connections, devices and the session controller; all three
    // members are read-only here.
    const AppView& m_view;
    const HitRegions& m_regions;
    const TextFields& m_fields;
};

/// The terminal's visible rows for screen readers: one line per row without its trailing blanks,
/// and the cursor as the caret, in characters.
void add_terminal_text(AccessNode& node, const vt::Terminal& terminal) {
    // `characters` counts code points emitted so far, one per kept cell plus one per newline, so
    // the caret is a character offset into `text`. Example: row 0 "hi" followed by blanks keeps 2
    // cells and adds a newline (characters 3); with the cursor on row 1 at x 10 and that row
    // keeping "ok", the caret is 3 + min(10, 2) = 5.
    std::string text;
    std::size_t characters = 0;
    std::size_t caret = 0;
    const auto cursor = terminal.cursor();
    for (std::size_t row = 0; row < terminal.rows(); ++row) {
        const auto cells = terminal.cells(row);
        std::size_t used = cells.size();
        // Trailing spaces are dropped, so an all-blank row becomes an empty line and a cursor
        // beyond the kept text is clamped to the row's end.
        while (used > 0 && cells[used - 1].ch == U' ') {
            --used;
        }
        // If the cursor row matches no row, the caret stays 0.
        if (row == cursor.y) {
            caret = characters + std::min<std::size_t>(cursor.x, used);
        }
        for (std::size_t i = 0; i < used; ++i) {
            // Each cell holds one code point, encoded to UTF-8 here; the byte length of `text`
            // therefore can exceed `characters`.
            support::append_utf8(text, cells[i].ch);
        }
        characters += used;
        // Rows are separated, not terminated: N rows give N - 1 newlines, and the last row adds no
        // character.
        if (row + 1 < terminal.rows()) {
            text.push_back('\n');
            ++characters;
        }
    }
    node.content = std::move(text);
    node.caret = caret;
}

// Gives ids such as "remote.connection:<id>:select", "…:edit" or "…:connect"; the same id and verb
// always produce the same text, so readers and tests can find a row's controls.
std::string connection_id(const actions::ConnectionId& id, std::string_view verb) {
    return fmt::format("remote.connection:{}:{}", id.to_string(), verb);
}

// Unknown falls through to the shared "status unknown", as does any value outside the three
// listed.
std::string_view presence_word(actions::Presence presence) {
    switch (presence) {
    case actions::Presence::Online: return "online";
    case actions::Presence::Offline: return "offline";
    case actions::Presence::Unknown: break;
    }
    return "status unknown";
}

// Ready gets fixed text; an invalid profile reports the validation problem (empty text if
// validation finds none); both remaining cases use the shared availability message for the
// profile's kind.
std::string readiness(const actions::ConnectionProfile& profile) {
    const auto availability = actions::availability(profile);
    switch (availability) {
    case actions::TransportAvailability::Ready: return "ready to connect";
    case actions::TransportAvailability::InvalidProfile:
        return actions::profile_problem(profile.kind, profile.host, profile.auth).value_or("");
    case actions::TransportAvailability::NeedsCapability:
    case actions::TransportAvailability::BackendUnavailable: break;
    }
    return std::string(actions::availability_message(availability, profile.kind));
}

// Scans the regions in order and copies the rect of the first one whose command compares equal. If
// the command was not painted, bounds stay as AccessNode::of left them. Nodes sharing a command
// share that first rect: the rail's and the list page's NewConnection buttons both carry
// "remote.connection.new" and the same bounds.
AccessNode TreeBuilder::bound(AccessRole role, std::string label, std::string_view id,
                              const UiCommand& command) const {
    AccessNode node = AccessNode::of(role, std::move(label)).identified(id, true);
    for (const auto& region : m_regions.regions()) {
        if (region.command == command) {
            node.bounds = region.rect;
            break;
        }
    }
    return node;
}

// The false passed to identified() is what separates these nodes from bound() ones, which pass
// true.
AccessNode TreeBuilder::unbound(AccessRole role, std::string label, std::string_view id) {
    return AccessNode::of(role, std::move(label)).identified(id, false);
}

// Wide window: Connections and Add connection. Narrow and closed: only the toggle. Narrow and
// open: toggle plus both buttons.
AccessNode TreeBuilder::navigation() const {
    const auto& state = m_view.state;
    std::vector<AccessNode> items;
    // flap_open() asks the flap for its target for this width, so the tree follows where the rail
    // is heading rather than where an animation has reached.
    const bool open = state.flap_open();
    if (state.narrow) {
        AccessNode toggle = bound(AccessRole::Button, open ? "Close navigation" : "Open navigation",
                                  "remote.nav.toggle", cmd::ToggleNavigation{});
        toggle.description = "Show Connections and Add connection";
        toggle.expanded = open;
        items.push_back(std::move(toggle));
    }
    if (!state.narrow || open) {
        items.push_back(bound(AccessRole::Button, "Connections", "remote.nav.list", cmd::ShowList{}));
        items.push_back(bound(AccessRole::Button, "Add connection", "remote.connection.new", cmd::NewConnection{}));
    }
    return AccessNode::of(AccessRole::Toolbar, "Remote navigation").with_children(std::move(items));
}

// The label packs the whole row into one sentence for readers: name, long kind label, presence
// word, readiness text and last-used text, comma separated.
AccessNode TreeBuilder::list_row(const actions::ConnectionProfile& p) const {
    AccessNode row = bound(AccessRole::ListItem,
                           fmt::format("{}, {}, {}, {}, last used {}", p.name, kind_long_label(p.kind),
                                       presence_word(p.presence), readiness(p), p.last_used),
                           connection_id(p.id, "select"), cmd::SelectConnection{p.id});
    // An empty selection compares unequal to every id, so no row is selected.
    row.selected = m_view.state.selection == p.id;
    // The row's value is the connection's target text, kept apart from the label so readers can
    // announce it separately.
    row.value = target_text(p);
    AccessNode favourite = bound(AccessRole::ToggleButton, p.favorite ? "Remove from favourites" : "Add to favourites",
                                 connection_id(p.id, "favorite"), cmd::ToggleFavourite{p.id});
    favourite.toggled = p.favorite;
    row.children.push_back(std::move(favourite));
    row.children.push_back(
        bound(AccessRole::Button, "Edit connection", connection_id(p.id, "edit"), cmd::EditConnection{p.id}));
    // Connect is offered only when the profile is Ready, so a profile that cannot connect has no
    // Connect node.
    if (actions::availability(p) == actions::TransportAvailability::Ready) {
        row.children.push_back(
            bound(AccessRole::Button, "Connect", connection_id(p.id, "connect"), cmd::RequestConnection{p.id}));
    }
    return row;
}

// Focus comes from the window state's focused index; caret and selection come from the field's
// editor, while `value` is whatever text the caller passes.
AccessNode TreeBuilder::text_field(std::string label, std::string_view id, int field, std::string value) const {
    AccessNode node = bound(AccessRole::TextField, std::move(label), id, cmd::FocusField{field});
    node.focused = m_view.state.focused_field == field;
    // The editor keeps its caret and selection as byte indices into its own text; readers count
    // characters.
    const auto& editor = m_fields.field(field);
    const std::string_view text = editor.text();
    // Counts bytes that are not UTF-8 continuation bytes (those with top bits 10). Example: "né"
    // is the bytes n, 0xC3, 0xA9; byte 3 gives 2 characters, byte 2 gives 2, byte 1 gives 1. A
    // byte index past the end counts the whole text.
    const auto characters_before = [&](std::size_t byte) {
        const std::string_view before = text.substr(0, byte);
        return static_cast<std::size_t>(std::count_if(
            before.begin(), before.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    node.caret = characters_before(editor.cursor_pos());
    // A selection is reported only when it spans at least one byte; its ends keep the order the
    // editor gives.
    if (const auto [from, to] = editor.selection(); from != to) {
        node.text_selection = std::pair{characters_before(from), characters_before(to)};
    }
    node.value = std::move(value);
    return node;
}

// Order of children: heading, New connection, search field, the list, then the empty-state label
// when the list has no rows.
AccessNode TreeBuilder::list_page() const {
    const auto& state = m_view.state;
    std::vector<AccessNode> children;
    children.push_back(unbound(AccessRole::Heading, "Remote Machines", "remote.list.heading"));
    children.push_back(bound(AccessRole::Button, "New connection", "remote.connection.new", cmd::NewConnection{}));
    AccessNode search = text_field("Search saved connections", "remote.field:search", kSearchField, state.search);
    search.description = "Shortcut: slash or Control F";
    children.push_back(std::move(search));

    std::vector<AccessNode> rows;
    // list_order returns indices into m_view.connections, already filtered by the search text and
    // ordered; only those rows get nodes.
    for (std::size_t index : actions::list_order(m_view.connections, state.search)) {
        rows.push_back(list_row(m_view.connections[index]));
    }
    const bool empty = rows.empty();
    children.push_back(unbound(AccessRole::List, "Saved connections", "remote.list").with_children(std::move(rows)));
    // With no rows, the text tells apart no saved connections at all from a search that matches
    // none.
    if (empty) {
        children.push_back(unbound(AccessRole::Label,
                                   m_view.connections.empty()
                                       ? "No machines yet. Add a connection to reach it over SSH, VNC, or the Pemu relay."
                                       : "No machines match your search.",
                                   "remote.list.empty"));
    }
    return AccessNode::of(AccessRole::Group, "Connections").with_children(std::move(children));
}

// Only the page differs between new and edit: the title and whether a Delete button is added.
AccessNode TreeBuilder::form_page() const {
    const auto& state = m_view.state;
    const auto& form = m_view.form.form;
    const bool editing = state.view.page == ViewMode::Page::EditConnection;
    const std::string title = editing ? "Edit connection" : "New connection";
    std::vector<AccessNode> children;
    children.push_back(unbound(AccessRole::Heading, title, "remote.form.heading"));

    struct KindChoice {
        ConnectionKind kind;
        const char* label;
        const char* id;
    };
    // RDP is not among the choices, so a legacy RDP profile shows no toggled protocol radio and
    // gets the migration label below instead.
    constexpr KindChoice kKinds[] = {{ConnectionKind::Ssh, "SSH", "remote.kind:SSH"},
                                     {ConnectionKind::Vnc, "VNC", "remote.kind:VNC"},
                                     {ConnectionKind::Pemu, "Pemu device", "remote.kind:Pemu"}};
    std::vector<AccessNode> kinds;
    for (const auto& k : kKinds) {
        AccessNode radio = bound(AccessRole::RadioButton, k.label, k.id, cmd::SetKind{k.kind});
        radio.toggled = form.kind == k.kind;
        kinds.push_back(std::move(radio));
    }
    children.push_back(unbound(AccessRole::Group, "Protocol", "remote.form.protocol").with_children(std::move(kinds)));

    if (form.kind == ConnectionKind::Rdp) {
        children.push_back(unbound(AccessRole::Label,
                                   "Legacy RDP profile. RDP has no client backend in this build; select SSH, VNC, or "
                                   "Pemu to migrate this profile.",
                                   "remote.form.legacy-rdp"));
    }
    // Device kind: one list item per discovered device with id "remote.device:<index>", selected
    // when the form's host equals its endpoint id, plus a fixed authentication label.
    if (form.kind == ConnectionKind::Pemu) {
        std::vector<AccessNode> devices;
        for (std::size_t i = 0; i < m_view.devices.size(); ++i) {
            const auto& d = m_view.devices[i];
            AccessNode item =
                bound(AccessRole::ListItem, d.name, fmt::format("remote.device:{}", i), cmd::PickDiscoveredDevice{i});
            item.value = d.endpoint_id;
            // Description is "Online" or "Offline", followed by ", " and the claimed-by-several
            // text when the device is marked conflicting.
            item.description = std::string(d.online ? "Online" : "Offline") +
                               (d.conflicting ? std::string(", ") + kClaimedBySeveral : std::string());
            item.selected = form.host == d.endpoint_id;
            devices.push_back(std::move(item));
        }
        children.push_back(
            unbound(AccessRole::List, "Discovered Pemu devices", "remote.form.devices").with_children(std::move(devices)));
        children.push_back(unbound(AccessRole::Label,
                                   "Authentication: Pemu device identity. No password is stored or requested.",
                                   "remote.form.pemu-authentication"));
        // This machine's id label is added only once its text is non-empty.
        if (const std::string own = state.own_device.text(); !own.empty()) {
            children.push_back(unbound(AccessRole::Label, own, "remote.form.own-device-id"));
        }
    }

    struct FieldChoice {
        int field;
        const char* id;
        const char* label;
    };
    const bool device = form.kind == ConnectionKind::Pemu;
    // The host field's label changes with the kind; ids stay fixed.
    const FieldChoice fields[] = {{kNameField, "remote.field:name", "Connection name"},
                                  {kHostField, "remote.field:host", device ? "Device node" : "Host name or IP address"},
                                  {kPortField, "remote.field:port", "Port"},
                                  {kUserField, "remote.field:user", "User name"},
                                  {kGroupField, "remote.field:group", "Group"}};
    for (const auto& f : fields) {
        // Fields numbered up to kHostField always show; the user field shows only for SSH and RDP;
        // port and group show for every kind but a device. Traced: SSH and RDP get all five, VNC
        // gets name, host, port and group, a device gets name and host.
        const bool present = f.field <= kHostField || (f.field == kUserField
                                                           ? form.kind == ConnectionKind::Ssh || form.kind == ConnectionKind::Rdp
                                                           : !device);
        if (!present) {
            continue;
        }
        children.push_back(text_field(f.label, f.id, f.field, m_view.form.text(f.field)));
    }
    if (device) {
        // The grouped form of the host is shown only when grouped_endpoint returns non-empty text.
        if (const std::string grouped = grouped_endpoint(form.host); !grouped.empty()) {
            children.push_back(unbound(AccessRole::Label, "Device id: " + grouped, "remote.form.device-id"));
        }
    }

    // Device kind gets no method radios; other kinds get one radio per method allowed_auth lists,
    // and any method other than public key or device identity is labelled Password.
    if (!device) {
        std::vector<AccessNode> methods;
        for (auto auth : actions::allowed_auth(form.kind)) {
            const char* label = auth == actions::AuthMethod::PublicKey        ? "Public key"
                                : auth == actions::AuthMethod::DeviceIdentity ? "Device identity"
                                                                              : "Password";
            const char* id = auth == actions::AuthMethod::PublicKey        ? "remote.auth:public-key"
                             : auth == actions::AuthMethod::DeviceIdentity ? "remote.auth:device-identity"
                                                                           : "remote.auth:password";
            AccessNode radio = bound(AccessRole::RadioButton, label, id, cmd::SetAuth{auth});
            radio.toggled = form.auth == auth;
            methods.push_back(std::move(radio));
        }
        children.push_back(
            unbound(AccessRole::Group, "Authentication", "remote.form.authentication").with_children(std::move(methods)));
    }
    // Picture radios are built only for VNC, one per entry of kAllPictureQualities, with ids
    // "remote.picture:<identifier>".
    if (form.kind == ConnectionKind::Vnc) {
        std::vector<AccessNode> pictures;
        for (auto picture : actions::kAllPictureQualities) {
            AccessNode radio = bound(AccessRole::RadioButton, std::string(actions::picture_label(picture)),
                                     "remote.picture:" + std::string(actions::picture_identifier(picture)),
                                     cmd::SetPicture{picture});
            radio.toggled = form.picture == picture;
            pictures.push_back(std::move(radio));
        }
        children.push_back(
            unbound(AccessRole::Group, "Picture", "remote.form.picture").with_children(std::move(pictures)));
    }

    // Problems are joined into one label with ". " between them: problems "A" and "B" give "A. B";
    // with none, no label is added.
    const auto problems = m_view.form.shown_problems();
    if (!problems.empty()) {
        std::string joined;
        for (const auto& problem : problems) {
            joined += joined.empty() ? problem : ". " + problem;
        }
        children.push_back(unbound(AccessRole::Label, joined, "remote.form.problems"));
    }

    std::vector<AccessNode> actions_row;
    actions_row.push_back(bound(AccessRole::Button, "Cancel", "remote.form.cancel", cmd::CancelForm{}));
    actions_row.push_back(bound(AccessRole::Button, "Save connection", "remote.form.save", cmd::SaveForm{}));
    // Delete needs both the edit page and a connection in the view; its id uses the "delete" verb.
    if (editing && state.view.connection) {
        actions_row.push_back(bound(AccessRole::Button, "Delete connection", connection_id(*state.view.connection, "delete"),
                                    cmd::RequestDelete{*state.view.connection}));
    }
    children.push_back(unbound(AccessRole::Toolbar, "Form actions", "remote.form.actions").with_children(std::move(actions_row)));
    return AccessNode::of(AccessRole::Group, title).with_children(std::move(children));
}

// Requires view.connection to be set; build() calls this only after checking it.
AccessNode TreeBuilder::session_page() const {
    const auto& state = m_view.state;
    const auto& id = *state.view.connection;
    // find() may return null, so the heading falls back to "Remote session" and the
    // profile-dependent parts below are skipped.
    const auto* profile = m_view.find(id);
    std::vector<AccessNode> children;
    children.push_back(
        unbound(AccessRole::Heading, profile != nullptr ? profile->name : "Remote session", "remote.session.heading"));

    // A status counts only when the controller's session belongs to this page's connection; a
    // session for another connection leaves this page "Not connected".
    const auto status = m_view.controller.session_connection() == id ? m_view.controller.session_status() : std::nullopt;
    std::string text = "Not connected";
    if (status) {
        switch (status->kind) {
        case Kind::Connecting: text = "Connecting"; break;
        case Kind::Connected: text = "Connected"; break;
        case Kind::Ended: text = "Session ended"; break;
        case Kind::Unavailable: text = fmt::format("Not available: {}", status->message); break;
        case Kind::Failed: text = fmt::format("Connection failed: {}", status->message); break;
        }
    }
    children.push_back(unbound(AccessRole::Label, text, "remote.session.status"));

    // The interactive surface exists only while connected; an SSH profile makes it a terminal, any
    // other kind, or no profile, a remote screen.
    const bool connected = status && status->kind == Kind::Connected;
    const bool ssh = profile != nullptr && profile->kind == ConnectionKind::Ssh;
    if (connected) {
        AccessNode surface = unbound(ssh ? AccessRole::Terminal : AccessRole::RemoteScreen,
                                     ssh ? "Interactive SSH terminal" : "Interactive remote desktop",
                                     "remote.session.surface");
        surface.description = "Keyboard and pointer input are sent to the remote machine";
        // Terminal text is added only when the controller's slot holds an SSH session and the
        // profile is SSH; otherwise the surface has no content.
        const auto* session = std::get_if<ssh::SshSession>(&m_view.controller.slot());
        if (session != nullptr && ssh) {
            add_terminal_text(surface, session->terminal());
            // terminal_area is empty when the last paint drew no terminal, so the surface then has
            // no bounds.
            surface.bounds = state.terminal_area; // where pointers select and report
        }
        children.push_back(std::move(surface));
        // The scale toggle applies to pictures only, so SSH sessions do not get it.
        if (!ssh) {
            AccessNode scale =
                bound(AccessRole::ToggleButton, "Scale remote desktop to fit", "remote.session.scale", cmd::ToggleScaleMode{});
            scale.toggled = state.scale_to_fit;
            children.push_back(std::move(scale));
        }
        children.push_back(bound(AccessRole::Button, state.fullscreen ? "Exit fullscreen" : "Enter fullscreen",
                                 "remote.session.fullscreen", cmd::ToggleFullscreen{}));
    }
    // Needs both a status and a profile, since the status card choice depends on the profile's
    // kind.
    if (status && profile != nullptr) {
        if (auto key = host_key_button(*profile, *status)) {
            children.push_back(std::move(*key));
        }
    }
    // Failed offers a retry under the row's "connect" id; Unavailable offers editing the profile
    // instead.
    if (status && status->kind == Kind::Failed) {
        children.push_back(
            bound(AccessRole::Button, "Retry connection", connection_id(id, "connect"), cmd::RequestConnection{id}));
    }
    if (status && status->kind == Kind::Unavailable) {
        children.push_back(bound(AccessRole::Button, "Edit connection", connection_id(id, "edit"), cmd::EditConnection{id}));
    }
    // One node under one id for both states: the label says Disconnect while connected and Back to
    // list otherwise, with the same command.
    children.push_back(bound(AccessRole::Button, connected ? "Disconnect" : "Back to list", "remote.session.disconnect",
                             cmd::Disconnect{}));
    return AccessNode::of(AccessRole::Group, "Remote session").with_children(std::move(children));
}

// Returns a node only when the card has a first action, a host-key check exists, and that action
// is trust or forget; any other first action yields none.
std::optional<AccessNode> TreeBuilder::host_key_button(const actions::ConnectionProfile& profile,
                                                       const support::WorkerStatus& status) const {
    // The same choice the status card paints, so the node has the painted button's bounds.
    const auto card = status_card_for(status, profile.kind);
    const auto check = m_view.controller.host_key_check(profile.id);
    const auto action = card ? card_first_action(*card, profile, check) : std::nullopt;
    if (!action || !check) {
        return std::nullopt;
    }
    if (std::holds_alternative<cmd::RequestTrustHostKey>(action->command)) {
        AccessNode node = bound(AccessRole::Button, std::string(action->label),
                                connection_id(profile.id, "trust-host-key"), action->command);
        // The description carries the observed key's algorithm and fingerprint from the check, so
        // readers hear what they are asked to verify.
        node.description =
            fmt::format("Explicitly trust {} {} for this device only after out-of-band verification.",
                        check->observed.algorithm, check->observed.fingerprint);
        return node;
    }
    if (std::holds_alternative<cmd::RequestForgetHostKey>(action->command)) {
        AccessNode node = bound(AccessRole::Button, std::string(action->label),
                                connection_id(profile.id, "forget-host-key"), action->command);
        node.description =
            "Remove this device's stale SSH host-key pin; reconnect to inspect a replacement key.";
        return node;
    }
    return std::nullopt;
}

// Missing profiles read as "this saved connection". Each confirmation kind sets title, body and
// confirm label; the dialog is modal, covers the window's bounds, and always has Cancel then the
// confirm button.
AccessNode TreeBuilder::dialog(const PendingConfirmation& confirmation) const {
    const auto* profile = m_view.find(confirmation.connection);
    const std::string name = profile != nullptr ? profile->name : "this saved connection";
    std::string title;
    std::string body;
    std::string confirm;
    using CKind = PendingConfirmation::Kind;
    switch (confirmation.kind) {
    case CKind::Connect:
        title = fmt::format("Connect to {}?", name);
        body = "The target and access are rechecked before a remote session opens.";
        confirm = "Connect";
        break;
    case CKind::TrustHostKey:
        title = fmt::format("Trust SSH key for {}?", name);
        body = fmt::format("Verify {} {} out of band. This device-private trust is checked again before connecting.",
                           confirmation.observed.algorithm, confirmation.observed.fingerprint);
        confirm = "Trust key";
        break;
    case CKind::ForgetHostKey:
        title = fmt::format("Forget SSH key for {}?", name);
        body = "Remove this device-private pin, then reconnect to inspect a replacement key before trusting it.";
        confirm = "Forget key";
        break;
    case CKind::Delete:
        title = fmt::format("Delete {}?", name);
        body = "This removes the shared saved profile, not the remote machine.";
        confirm = "Delete";
        break;
    }
    // A kind outside the four cases leaves title, body and confirm empty.
    AccessNode node = AccessNode::of(AccessRole::Dialog, title);
    node.description = body;
    node.modal = true;
    node.bounds = m_view.state.bounds;
    node.children.push_back(bound(AccessRole::Button, "Cancel", "remote.confirmation.cancel", cmd::CancelPending{}));
    node.children.push_back(bound(AccessRole::Button, confirm, "remote.confirmation.confirm", cmd::ConfirmPending{}));
    return node;
}

// Expects an open question and a current prompt; build() checks only that current_prompt() is
// non-null before calling.
AccessNode TreeBuilder::credential_dialog() const {
    const auto& prompts = m_view.controller.prompts();
    const auto& question = *prompts.open();
    const auto* profile = prompts.connection() ? m_view.find(*prompts.connection()) : nullptr;
    AccessNode node = AccessNode::of(
        AccessRole::Dialog,
        credential_title(question, profile != nullptr ? profile->name : "this saved connection"));
    // The body starts with the server text, then each non-empty name, instruction and refusal
    // after ". ": server "S", empty name, instruction "I", empty refusal give "S. I".
    std::string body = question.server;
    for (const std::string* text : {&question.name, &question.instruction, &question.refusal}) {
        if (!text->empty()) {
            body += ". " + *text;
        }
    }
    node.description = body;
    node.modal = true;
    node.bounds = m_view.state.bounds;
    const auto* prompt = prompts.current_prompt();
    // The field's text is never put in the tree: a password field carries no value, and an
    // echoed answer (a user name, a one-time code) is left out the same way.
    AccessNode field =
        AccessNode::of(prompt->echo ? AccessRole::TextField : AccessRole::PasswordField, prompt->text)
            .identified("remote.credential.field", true);
    field.focused = m_fields.secret().focused();
    field.bounds = m_fields.secret().rect();
    node.children.push_back(std::move(field));
    // Offers the keyring toggle when a keyring is available; otherwise shows the reason text if
    // any, and neither when that text is empty.
    if (question.keyring_available) {
        AccessNode remember = bound(AccessRole::ToggleButton, "Remember in keyring",
                                    "remote.credential.remember", cmd::ToggleRememberSecret{});
        remember.toggled = prompts.remember();
        node.children.push_back(std::move(remember));
    } else if (!question.keyring_missing.empty()) {
        node.children.push_back(
            unbound(AccessRole::Label, question.keyring_missing, "remote.credential.keyring"));
    }
    node.children.push_back(
        bound(AccessRole::Button, "Cancel", "remote.credential.cancel", cmd::CancelCredential{}));
    node.children.push_back(
        bound(AccessRole::Button, "Connect", "remote.credential.connect", cmd::AnswerCredential{}));
    return node;
}

// Child order is what readers walk: navigation, the current page, a dialog, then the notice. A
// Session page without a connection adds no page node.
AccessNode TreeBuilder::build() const {
    AccessNode root = AccessNode::of(AccessRole::Window, "Remote");
    root.bounds = m_view.state.bounds;
    root.children.push_back(navigation());
    switch (m_view.state.view.page) {
    case ViewMode::Page::List: root.children.push_back(list_page()); break;
    case ViewMode::Page::NewConnection:
    case ViewMode::Page::EditConnection: root.children.push_back(form_page()); break;
    case ViewMode::Page::Session:
        if (m_view.state.view.connection) {
            root.children.push_back(session_page());
        }
        break;
    }
    // A pending confirmation wins over a credential prompt, so at most one dialog is in the tree.
    if (const auto& confirmation = m_view.controller.pending_confirmation()) {
        root.children.push_back(dialog(*confirmation));
    } else if (m_view.controller.prompts().current_prompt() != nullptr) {
        root.children.push_back(credential_dialog());
    }
    // The notice is appended last and is present even while a dialog is open.
    if (const auto& notice = m_view.controller.notice()) {
        root.children.push_back(unbound(AccessRole::Label, *notice, "remote.action.notice"));
    }
    return root;
}

} // namespace

// Entry point: builds one tree from a temporary builder; call it after the paint that filled
// `regions` so bounds match what is on screen.
AccessNode build_access_tree(const AppView& view, const HitRegions& regions, const TextFields& fields) {
    return TreeBuilder(view, regions, fields).build();
}

} // namespace remote::app
