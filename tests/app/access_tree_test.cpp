// The window's accessibility tree for each review surface, compared node by node with the ids,
// roles, labels and states the window promises, and the window driven through semantic
// actions alone.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ShellHarness.h"
#include "actions/Availability.h"
#include "app/LaunchConfig.h"
#include "platform/endpoint/Identity.h"
#include "platform/relay/LoopbackDevice.h"

namespace app_test {
namespace {

using pemu_ui::AccessNode;
using pemu_ui::SemanticAction;
using pemu_ui::SemanticActionKind;
using remote::actions::ConnectionKind;
using remote::actions::TransportAvailability;
using remote::app::RemoteApp;
using remote::app::ViewMode;
namespace cmd = remote::app::cmd;

/// The ids of identified nodes that carry no id text: found again from their numeric ids.
const std::vector<std::string> kUnboundIds = {
    "remote.list.heading",        "remote.list",
    "remote.list.empty",          "remote.form.heading",
    "remote.form.protocol",       "remote.form.legacy-rdp",
    "remote.form.devices",        "remote.form.pemu-authentication",
    "remote.form.authentication", "remote.form.problems",
    "remote.form.actions",        "remote.session.heading",
    "remote.session.status",      "remote.session.surface",
    "remote.action.notice",       "remote.form.own-device-id",
    "remote.form.device-id",
};

/// One line per node down to `max_depth`: role, label, id (connection ids shown as their
/// names), and the states that are set.
class TreeLines {
public:
    // Maps each connection id's text to its name in angle brackets, so expected lines can name
    // rows instead of spelling out ids.
    explicit TreeLines(const RemoteApp& app) {
        for (const auto& p : app.connections()) {
            m_names[p.id.to_string()] = "<" + p.name + ">";
        }
    }
    // Lines come depth-first, each parent before its children.
    std::vector<std::string> of(const AccessNode& node, int max_depth) const {
        std::vector<std::string> out;
        add(node, 0, max_depth, out);
        return out;
    }

private:
    // Prefers the string id, then a numeric id matched against kUnboundIds, else nothing. A node
    // whose node_id equals access_node_id("remote.list") prints " nid=remote.list", and one that
    // matches no known id prints " nid=?".
    std::string id_text(const AccessNode& node) const {
        if (node.id) {
            std::string id = *node.id;
            for (const auto& [uuid, name] : m_names) {
                // Only the first occurrence of each id text is replaced.
                if (const auto at = id.find(uuid); at != std::string::npos) {
                    id.replace(at, uuid.size(), name);
                }
            }
            // Also checks that a node with a string id carries the numeric id derived from that
            // string.
            EXPECT_EQ(node.node_id, pemu_ui::access_node_id(*node.id)) << *node.id;
            return " id=" + id;
        }
        if (node.node_id) {
            for (const auto& known : kUnboundIds) {
                if (pemu_ui::access_node_id(known) == *node.node_id) {
                    return " nid=" + known;
                }
            }
            return " nid=?";
        }
        return "";
    }
    void add(const AccessNode& node, int depth, int max_depth, std::vector<std::string>& out) const {
        // Indents two spaces per depth. A list item at depth 3 gets six spaces, which the row
        // count in ListSurfaceWide matches on.
        std::string line = fmt::format("{}{} \"{}\"{}", std::string(static_cast<std::size_t>(depth) * 2, ' '),
                                       pemu_ui::access_role_name(node.role), node.label.value_or(""), id_text(node));
        if (node.value) {
            line += fmt::format(" value=\"{}\"", *node.value);
        }
        if (node.description) {
            line += fmt::format(" desc=\"{}\"", *node.description);
        }
        // States follow in a fixed order: selected, focused, toggled, expanded, modal. Expected
        // lines must list them in that order, and an unset optional state adds nothing.
        line += node.selected ? " selected" : "";
        line += node.focused ? " focused" : "";
        line += node.toggled ? (*node.toggled ? " on" : " off") : "";
        line += node.expanded ? (*node.expanded ? " expanded" : " collapsed") : "";
        line += node.modal ? " modal" : "";
        out.push_back(line);
        // Children are visited only below max_depth, so max_depth 2 prints the window, its
        // children and their children.
        if (depth < max_depth) {
            for (const auto& child : node.children) {
                add(child, depth + 1, max_depth, out);
            }
        }
    }
    // Connection id text mapped to "<name>".
    std::map<std::string, std::string> m_names;
};

// Opens review surfaces of the sample window and reads its accessibility tree through TreeLines;
// act drives the window through semantic actions.
class AccessTree : public ShellHarness {
public:
    /// The sample window with a review surface applied, laid out and painted.
    void open(const std::string& surface, double width = 1280) {
        // The sample switch holds only while the app is created and is restored when open returns.
        ScopedEnv sample("PEMU_REMOTE_SAMPLE", "1");
        // The surface text picks which review state the sample window opens in.
        m_app = RemoteApp::create(surface);
        // Set right after create, so the surface's layout and every paint run on harness time.
        m_app->set_clock([this] { return m_now; });
        layout(width);
        // Settling paints until nothing animates or is dirty, so bounds and the tree come from a
        // finished frame.
        settle();
    }
    std::vector<std::string> lines(int max_depth = 8) const {
        const auto tree = m_app->accessibility_node();
        EXPECT_TRUE(tree.has_value());
        return TreeLines(*m_app).of(*tree, max_depth);
    }
    bool act(const std::string& id, SemanticActionKind kind, std::string value = {}) {
        // Settles after every action, so the next lines() shows its effect; returns whether the
        // app handled the action.
        const bool handled = m_app->semantic_action(id, SemanticAction{kind, std::move(value)});
        settle();
        return handled;
    }
    static std::string needs(ConnectionKind kind) {
        // The text a row shows when its kind needs a capability, used to build expected list
        // labels.
        return std::string(remote::actions::availability_message(TransportAvailability::NeedsCapability, kind));
    }
};

std::string join(const std::vector<std::string>& lines) {
    // Ends every line with a newline, so a failed comparison shows whole differing lines.
    std::string out;
    for (const auto& line : lines) {
        out += line + "\n";
    }
    return out;
}

// Wide layout of the list surface: the toolbar, then the list group row by row.
TEST_F(AccessTree, ListSurfaceWide) {
    open("");
    const std::string rdp =
        std::string(remote::actions::availability_message(TransportAvailability::BackendUnavailable, ConnectionKind::Rdp));
    // Studio Node's value is built from the first 12 characters of the second connection's host,
    // followed by an ellipsis.
    const std::vector<std::string> want = {
        "window \"Remote\"",
        "  toolbar \"Remote navigation\"",
        "    button \"Connections\" id=remote.nav.list",
        "    button \"Add connection\" id=remote.connection.new",
        "  group \"Connections\"",
        "    heading \"Remote Machines\" nid=remote.list.heading",
        "    button \"New connection\" id=remote.connection.new",
        "    text field \"Search saved connections\" id=remote.field:search value=\"\" desc=\"Shortcut: slash or "
        "Control F\"",
        "    list \"Saved connections\" nid=remote.list",
        "      list item \"Build Box, SSH, online, " + needs(ConnectionKind::Ssh) +
            ", last used 12m ago\" id=remote.connection:<Build Box>:select value=\"admin@build.lab.internal:22\" selected",
        "        toggle button \"Remove from favourites\" id=remote.connection:<Build Box>:favorite on",
        "        button \"Edit connection\" id=remote.connection:<Build Box>:edit",
        "      list item \"Studio Node, Pemu device, online, ready to connect, last used just now\" "
        "id=remote.connection:<Studio Node>:select value=\"Pemu device " +
            m_app->connections()[1].host.substr(0, 12) + "\u2026\"",
        "        toggle button \"Remove from favourites\" id=remote.connection:<Studio Node>:favorite on",
        "        button \"Edit connection\" id=remote.connection:<Studio Node>:edit",
        "        button \"Connect\" id=remote.connection:<Studio Node>:connect",
        "      list item \"Backup Vault, VNC, status unknown, " + needs(ConnectionKind::Vnc) +
            ", last used Never\" id=remote.connection:<Backup Vault>:select value=\"vault.example.net:5901\"",
        "        toggle button \"Add to favourites\" id=remote.connection:<Backup Vault>:favorite off",
        "        button \"Edit connection\" id=remote.connection:<Backup Vault>:edit",
    };
    const auto got = lines();
    // Only the first want.size() lines are compared exactly; the remaining rows are checked by
    // search and count below.
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(join(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(want.size()))), join(want));
    // Every row follows; Win Workstation explains why it cannot connect.
    EXPECT_NE(join(got).find("Win Workstation, RDP, offline, " + rdp + ", last used yesterday"), std::string::npos);
    // Six leading spaces match list items at depth 3 only, so this counts the rows of the
    // saved-connections list: eight.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& l) { return l.starts_with("      list item"); }), 8);
}

TEST_F(AccessTree, NarrowToolbarFollowsTheFlap) {
    open("narrow", 700);
    // Depth 2 is enough, since the toolbar's buttons sit at depth 2.
    auto got = lines(2);
    // At 700 wide the toolbar holds only the collapsed toggle, whose description names the two
    // hidden buttons.
    EXPECT_EQ(join({got.begin(), got.begin() + 3}),
              join({"window \"Remote\"", "  toolbar \"Remote navigation\"",
                    "    button \"Open navigation\" id=remote.nav.toggle desc=\"Show Connections and Add connection\" "
                    "collapsed"}));
    // With the flap open, the toggle reads expanded and both navigation buttons follow it.
    open("narrow-open", 700);
    got = lines(2);
    EXPECT_EQ(join({got.begin(), got.begin() + 5}),
              join({"window \"Remote\"", "  toolbar \"Remote navigation\"",
                    "    button \"Close navigation\" id=remote.nav.toggle desc=\"Show Connections and Add connection\" "
                    "expanded",
                    "    button \"Connections\" id=remote.nav.list", "    button \"Add connection\" id=remote.connection.new"}));
    const auto tree = m_app->accessibility_node();
    EXPECT_EQ(tree->children[0].children[0].node_id, 0x4423fd9cbbc9033fULL);
}

// The form page in SSH and in Pemu kind, and the device id shown once a device is picked.
TEST_F(AccessTree, FormSurfaces) {
    open("form");
    auto got = lines();
    const std::vector<std::string> form = {
        "  group \"New connection\"",
        "    heading \"New connection\" nid=remote.form.heading",
        "    group \"Protocol\" nid=remote.form.protocol",
        "      radio button \"SSH\" id=remote.kind:SSH on",
        "      radio button \"VNC\" id=remote.kind:VNC off",
        "      radio button \"Pemu device\" id=remote.kind:Pemu off",
        "    text field \"Connection name\" id=remote.field:name value=\"\" focused",
        "    text field \"Host name or IP address\" id=remote.field:host value=\"\"",
        "    text field \"Port\" id=remote.field:port value=\"22\"",
        "    text field \"User name\" id=remote.field:user value=\"\"",
        "    text field \"Group\" id=remote.field:group value=\"\"",
        "    group \"Authentication\" nid=remote.form.authentication",
        "      radio button \"Password\" id=remote.auth:password on",
        "      radio button \"Public key\" id=remote.auth:public-key off",
        "    toolbar \"Form actions\" nid=remote.form.actions",
        "      button \"Cancel\" id=remote.form.cancel",
        "      button \"Save connection\" id=remote.form.save",
    };
    // got.begin() + 4 skips the window, its toolbar and that toolbar's two buttons, leaving the
    // form page.
    EXPECT_EQ(join({got.begin() + 4, got.end()}), join(form));

    open("form-pemu");
    got = lines();
    const auto& devices = m_app->discovered_devices();
    std::vector<std::string> pemu = {
        "  group \"New connection\"",
        "    heading \"New connection\" nid=remote.form.heading",
        "    group \"Protocol\" nid=remote.form.protocol",
        "      radio button \"SSH\" id=remote.kind:SSH off",
        "      radio button \"VNC\" id=remote.kind:VNC off",
        "      radio button \"Pemu device\" id=remote.kind:Pemu on",
        "    list \"Discovered Pemu devices\" nid=remote.form.devices",
    };
    // One list item per discovered device, with its index as the id suffix and its presence as the
    // description.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        pemu.push_back(fmt::format("      list item \"{}\" id=remote.device:{} value=\"{}\" desc=\"{}\"", devices[i].name, i,
                                   devices[i].endpoint_id, devices[i].online ? "Online" : "Offline"));
    }
    // This machine's own id, from the identity in the (private) state folder.
    auto own = pemu_endpoint::Identity::load_or_create(m_home.dir.path() + "/state/pemu/endpoint.key");
    // Fails the test with the load error if the key cannot be loaded or created.
    ASSERT_TRUE(own.has_value()) << own.error();
    for (const auto& line : std::vector<std::string>{
             "    label \"Authentication: Pemu device identity. No password is stored or requested.\" "
             "nid=remote.form.pemu-authentication",
             "    label \"This device: " + own->id().to_grouped_string() + "\" nid=remote.form.own-device-id",
             "    text field \"Connection name\" id=remote.field:name value=\"\" focused",
             "    text field \"Device node\" id=remote.field:host value=\"\"",
             "    toolbar \"Form actions\" nid=remote.form.actions",
             "      button \"Cancel\" id=remote.form.cancel",
             "      button \"Save connection\" id=remote.form.save",
         }) {
        pemu.push_back(line);
    }
    EXPECT_EQ(join({got.begin() + 4, got.end()}), join(pemu));

    // A picked device's whole id, in groups, follows its node field.
    ASSERT_TRUE(act("remote.device:2", SemanticActionKind::Activate));
    const auto picked = join(lines());
    // The expected label groups the picked device's endpoint id with the same grouping the form
    // uses.
    const auto grouped = pemu_endpoint::EndpointId::parse(devices[2].endpoint_id)->to_grouped_string();
    EXPECT_NE(picked.find("    text field \"Device node\" id=remote.field:host value=\"" +
                          devices[2].endpoint_id + "\"\n    label \"Device id: " + grouped +
                          "\" nid=remote.form.device-id\n"),
              std::string::npos)
        << picked;
}

// Session pages whose status is fixed, each compared after the four window and toolbar lines.
TEST_F(AccessTree, SessionSurfaces) {
    struct Case {
        const char* surface;
        std::vector<std::string> page;
    };
    const std::vector<Case> cases = {
        {"session-rdp",
         {"  group \"Remote session\"", "    heading \"Win Workstation\" nid=remote.session.heading",
          "    label \"Not available: RDP profiles are preserved, but this Pemu build has no RDP client backend.\" "
          "nid=remote.session.status",
          "    button \"Edit connection\" id=remote.connection:<Win Workstation>:edit",
          "    button \"Back to list\" id=remote.session.disconnect"}},
        {"session-pemu",
         {"  group \"Remote session\"", "    heading \"Studio Node\" nid=remote.session.heading",
          "    label \"Connecting\" nid=remote.session.status", "    button \"Back to list\" id=remote.session.disconnect"}},
        {"session-connecting",
         {"  group \"Remote session\"", "    heading \"Build Box\" nid=remote.session.heading",
          "    label \"Connecting\" nid=remote.session.status", "    button \"Back to list\" id=remote.session.disconnect"}},
        {"session-failed",
         {"  group \"Remote session\"", "    heading \"Office NAS\" nid=remote.session.heading",
          "    label \"Connection failed: Connection refused\" nid=remote.session.status",
          "    button \"Retry connection\" id=remote.connection:<Office NAS>:connect",
          "    button \"Back to list\" id=remote.session.disconnect"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        open(c.surface);
        const auto got = lines();
        EXPECT_EQ(join({got.begin() + 4, got.end()}), join(c.page));
        EXPECT_FALSE(m_app->wants_another_frame()) << "a fixed status asks for no frames";
        EXPECT_FALSE(m_app->wants_polling());
    }
    // "session-ssh" and "session-vnc" start real attempts at sample addresses, so their trees
    // are not compared here.
}

// Each confirmation dialog, and the rule that only the dialog answers while it is open.
TEST_F(AccessTree, DialogSurfaces) {
    struct Case {
        const char* surface;
        std::string dialog;
        std::string confirm;
    };
    const std::vector<Case> cases = {
        {"confirm-connect",
         "  dialog \"Connect to Studio Node?\" desc=\"The target and access are rechecked before a remote session "
         "opens.\" modal",
         "    button \"Connect\" id=remote.confirmation.confirm"},
        {"confirm-delete",
         "  dialog \"Delete Build Box?\" desc=\"This removes the shared saved profile, not the remote machine.\" modal",
         "    button \"Delete\" id=remote.confirmation.confirm"},
        {"confirm-ssh-trust",
         "  dialog \"Trust SSH key for Build Box?\" desc=\"Verify ssh-ed25519 CSD489:JqvwWlfudkvxvtoOrtMbtfefGnzljzWjwj "
         "out of band. This device-private trust is checked again before connecting.\" modal",
         "    button \"Trust key\" id=remote.confirmation.confirm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        open(c.surface);
        // Depth 2 reaches the dialog at depth 1 and its two buttons at depth 2, which are the last
        // three lines.
        const auto got = lines(2);
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(join({got.end() - 3, got.end()}),
                  join({c.dialog, "    button \"Cancel\" id=remote.confirmation.cancel", c.confirm}));
        const auto tree = m_app->accessibility_node();
        // The dialog is the window's last child and covers the whole window.
        EXPECT_EQ(tree->children.back().bounds, m_app->window_state().bounds);
        // Nothing behind the dialog answers.
        EXPECT_FALSE(act("remote.form.save", SemanticActionKind::Activate));
        EXPECT_FALSE(act("remote.nav.list", SemanticActionKind::Activate));
        // Only Activate is accepted on the cancel button; Focus is refused.
        EXPECT_FALSE(act("remote.confirmation.cancel", SemanticActionKind::Focus));
        EXPECT_TRUE(act("remote.confirmation.cancel", SemanticActionKind::Activate));
        // Cancelling clears the pending confirmation.
        EXPECT_FALSE(m_app->controller().pending_confirmation());
    }
}

// Node bounds come from the regions of the last paint, not from layout alone.
TEST_F(AccessTree, BoundsComeFromTheLastPaint) {
    open("");
    auto tree = m_app->accessibility_node();
    // children[1] is the Connections group, and its third child is the search field, after the
    // heading and the New connection button.
    const auto& search = tree->children[1].children[2];
    ASSERT_EQ(search.id, "remote.field:search");
    ASSERT_TRUE(search.bounds.has_value());
    // The field's bounds equal the region recorded for focusing field 0 in the last paint.
    EXPECT_EQ(*search.bounds, *region_rect(cmd::FocusField{0}));
    EXPECT_FALSE(tree->children[1].children[0].bounds) << "an unbound heading has none";

    // Narrowed but not yet painted: the wide toolbar's buttons are gone until the next paint.
    layout(700);
    tree = m_app->accessibility_node();
    const auto& toggle = tree->children[0].children[0];
    ASSERT_EQ(toggle.id, "remote.nav.toggle");
    EXPECT_FALSE(toggle.bounds.has_value());
    // Painting at the new width records the toggle's region, which gives the node its bounds.
    settle();
    tree = m_app->accessibility_node();
    EXPECT_TRUE(tree->children[0].children[0].bounds.has_value());
}

TEST_F(AccessTree, AFieldsCaretIsCountedInCharactersAsTheUserMovesIt) {
    open("");
    ASSERT_TRUE(act("remote.field:search", SemanticActionKind::Focus));
    // In UTF-8, é takes two bytes, so the text is five characters and six bytes.
    type("h\u00e9llo");
    // Each read settles first and checks that the value itself is unchanged by the caret moves.
    const auto caret = [&] {
        settle();
        const auto tree = m_app->accessibility_node();
        const auto& search = tree->children[1].children[2];
        EXPECT_EQ(search.value, "h\u00e9llo");
        return search.caret;
    };
    EXPECT_EQ(caret(), 5u) << "five characters, six bytes";
    key(pemu_ui::NamedKey::ArrowLeft);
    key(pemu_ui::NamedKey::ArrowLeft);
    // Two steps left from 5 land on 3, counted in characters.
    EXPECT_EQ(caret(), 3u);
    key(pemu_ui::NamedKey::Home);
    key(pemu_ui::NamedKey::ArrowRight);
    key(pemu_ui::NamedKey::ArrowRight);
    EXPECT_EQ(caret(), 2u) << "past the two-byte character";

    // Shift+End selects the rest, in characters too.
    key(pemu_ui::LogicalKey::of(pemu_ui::NamedKey::End), pemu_ui::Modifiers{false, true, false, false});
    // Shift is the second modifier flag here. The selection runs from the caret at 2 to the end at
    // 5, where the caret stays.
    EXPECT_EQ(caret(), 5u);
    const auto tree = m_app->accessibility_node();
    EXPECT_EQ(tree->children[1].children[2].text_selection, (std::pair<std::size_t, std::size_t>{2, 5}));
}

// Which semantic actions each id accepts, how values are cleaned, and how search drives selection.
TEST_F(AccessTree, SemanticActionRules) {
    open("form");
    EXPECT_TRUE(act("remote.kind:ssh", SemanticActionKind::Activate)) << "unknown texts fall back to SSH";
    EXPECT_EQ(m_app->form().form.kind, ConnectionKind::Ssh);
    // Toggle also picks a kind, and RDP is accepted through its id although the form shows no RDP
    // radio button.
    EXPECT_TRUE(act("remote.kind:RDP", SemanticActionKind::Toggle));
    EXPECT_EQ(m_app->form().form.kind, ConnectionKind::Rdp);
    EXPECT_TRUE(act("remote.kind:VNC", SemanticActionKind::Activate));
    // Focus is not accepted on a kind button.
    EXPECT_FALSE(act("remote.kind:VNC", SemanticActionKind::Focus));
    EXPECT_FALSE(act("remote.auth:public-key", SemanticActionKind::Activate)) << "VNC offers only a password";
    EXPECT_EQ(m_app->form().form.auth, remote::actions::AuthMethod::Password);
    // Setting the port keeps only its digits: from "8a0b" the 8 and 0 remain, giving "80".
    EXPECT_TRUE(act("remote.field:port", SemanticActionKind::SetValue, "8a0b"));
    EXPECT_EQ(m_app->form().form.port, "80");
    EXPECT_EQ(m_app->text_fields().field(3).text(), "80");
    // The port's text field holds the cleaned value, and focus moves to field 3.
    EXPECT_EQ(m_app->window_state().focused_field, 3);
    // This form has no field with that id, so setting it is refused.
    EXPECT_FALSE(act("remote.field:password", SemanticActionKind::SetValue, "x"));
    // A device id needs a number and a connection id a valid UUID; anything else, like an unknown
    // id, is refused.
    EXPECT_FALSE(act("remote.device:x", SemanticActionKind::Activate));
    EXPECT_FALSE(act("remote.connection:not-a-uuid:edit", SemanticActionKind::Activate));
    EXPECT_FALSE(act("remote.nowhere", SemanticActionKind::Activate));

    open("");
    const auto vault = id_of("Backup Vault");
    // A search that matches only Backup Vault selects it and scrolls the list to the top.
    EXPECT_TRUE(act("remote.field:search", SemanticActionKind::SetValue, "vault"));
    EXPECT_EQ(m_app->selection(), vault) << "a new search selects its first row";
    EXPECT_EQ(m_app->window_state().list_scroll, 0);
    EXPECT_FALSE(act("remote.connection:" + id_of("Build Box").to_string() + ":select",
                     SemanticActionKind::ScrollIntoView))
        << "hidden by the search";
    // A search with no match clears the selection and shows the empty-list message.
    EXPECT_TRUE(act("remote.field:search", SemanticActionKind::SetValue, "no such machine"));
    EXPECT_FALSE(m_app->selection().has_value());
    const auto tree = m_app->accessibility_node();
    EXPECT_EQ(pemu_ui::access_tree_json(*tree).find("No machines match your search.") != std::string::npos, true);
}

TEST_F(AccessTree, VncPictureSettingIsChosenInTheFormAndSaved) {
    using remote::actions::PictureQuality;
    // An empty workspace, so the profile saved below is the only one.
    make_with({}, 1280);
    settle();
    ASSERT_TRUE(act("remote.connection.new", SemanticActionKind::Activate));
    EXPECT_FALSE(act("remote.picture:low-bandwidth", SemanticActionKind::Activate)) << "only VNC has the setting";
    ASSERT_TRUE(act("remote.kind:VNC", SemanticActionKind::Activate));
    ASSERT_TRUE(act("remote.field:name", SemanticActionKind::SetValue, "Desk"));
    ASSERT_TRUE(act("remote.field:host", SemanticActionKind::SetValue, "desk.lab"));
    struct Case {
        const char* id;
        PictureQuality expected;
        const char* line;
    };
    // Each case moves the choice away from the one set before it, so every press is a real change.
    constexpr Case kCases[] = {
        {"remote.picture:best", PictureQuality::Lossless, "radio button \"Best\" id=remote.picture:best on"},
        {"remote.picture:low-bandwidth", PictureQuality::Low,
         "radio button \"Low bandwidth\" id=remote.picture:low-bandwidth on"},
        {"remote.picture:balanced", PictureQuality::Balanced,
         "radio button \"Balanced\" id=remote.picture:balanced on"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(act(c.id, SemanticActionKind::Activate));
        // The form holds the chosen quality, and the matching radio button reads on in the tree.
        EXPECT_EQ(m_app->form().form.picture, c.expected);
        const auto tree = join(TreeLines(*m_app).of(*m_app->accessibility_node(), 8));
        EXPECT_NE(tree.find(c.line), std::string::npos) << tree;
    }
    // An unknown picture id is refused.
    EXPECT_FALSE(act("remote.picture:sharpest", SemanticActionKind::Activate));
    // Low bandwidth is chosen last, so the saved profile can be checked for it.
    ASSERT_TRUE(act("remote.picture:low-bandwidth", SemanticActionKind::Activate));
    ASSERT_TRUE(act("remote.form.save", SemanticActionKind::Activate));
    ASSERT_EQ(m_app->connections().size(), 1u);
    EXPECT_EQ(m_app->connections().front().picture, PictureQuality::Low);
    // Editing shows the stored setting.
    const auto id = m_app->connections().front().id.to_string();
    // Opening the editor loads the form from the stored profile.
    ASSERT_TRUE(act("remote.connection:" + id + ":edit", SemanticActionKind::Activate));
    EXPECT_EQ(m_app->form().form.picture, PictureQuality::Low);
}

TEST_F(AccessTree, AUserRoundThroughSemanticActionsAlone) {
    make_with({}, 1280);
    settle();
    ASSERT_TRUE(act("remote.connection.new", SemanticActionKind::Activate));
    ASSERT_TRUE(act("remote.kind:Pemu", SemanticActionKind::Activate));
    ASSERT_TRUE(act("remote.field:name", SemanticActionKind::SetValue, "Lab device"));
    // The loopback device's endpoint text becomes the device node of the new connection.
    const std::string endpoint = pemu_ui::relay::LoopbackDevice::endpoint().to_string();
    ASSERT_TRUE(act("remote.field:host", SemanticActionKind::SetValue, endpoint));
    ASSERT_TRUE(act("remote.form.save", SemanticActionKind::Activate));
    // Saving returns to the list with the one new profile.
    ASSERT_EQ(m_app->view(), ViewMode::list());
    ASSERT_EQ(m_app->connections().size(), 1u);
    const auto id = m_app->connections().front().id.to_string();

    // Toggle on the favourite button marks the profile a favourite, and the tree reports the
    // button on.
    ASSERT_TRUE(act("remote.connection:" + id + ":favorite", SemanticActionKind::Toggle));
    EXPECT_TRUE(m_app->connections().front().favorite);
    auto tree = join(TreeLines(*m_app).of(*m_app->accessibility_node(), 8));
    EXPECT_NE(tree.find("toggle button \"Remove from favourites\" id=remote.connection:<Lab device>:favorite on"),
              std::string::npos);

    // Connecting first asks for confirmation, and depth 1 is enough to see the dialog line.
    ASSERT_TRUE(act("remote.connection:" + id + ":connect", SemanticActionKind::Activate));
    tree = join(TreeLines(*m_app).of(*m_app->accessibility_node(), 1));
    EXPECT_NE(tree.find("dialog \"Connect to Lab device?\""), std::string::npos);
    ASSERT_TRUE(act("remote.confirmation.cancel", SemanticActionKind::Activate));
    EXPECT_FALSE(m_app->controller().pending_confirmation());
    // After cancelling, the window stays on the list.
    EXPECT_EQ(m_app->view(), ViewMode::list());
}

} // namespace
} // namespace app_test
