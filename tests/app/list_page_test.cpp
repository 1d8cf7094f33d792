// The List page on the recording scene: search and order, row texts and geometry, the header
// at both widths, the empty states, keyboard selection and scrolling.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ShellHarness.h"
#include "actions/ConnectionOrder.h"
#include "app/pages/ListRows.h"

namespace app_test {
namespace {

using remote::actions::ConnectionId;
using remote::actions::ConnectionKind;
using remote::actions::ConnectionProfile;
using remote::actions::Presence;
namespace cmd = remote::app::cmd;

// Builds a profile with a fresh v4 id, so two calls with the same name still give distinct
// profiles. The port follows the kind (VNC 5900, RDP 3389, otherwise 22), and only SSH profiles
// get the user "me".
ConnectionProfile profile(std::string name, ConnectionKind kind = ConnectionKind::Ssh, std::string host = "h.example") {
    ConnectionProfile p;
    p.id = ConnectionId::new_v4();
    p.name = std::move(name);
    p.kind = kind;
    p.host = std::move(host);
    p.port = kind == ConnectionKind::Vnc ? 5900 : kind == ConnectionKind::Rdp ? 3389 : 22;
    if (kind == ConnectionKind::Ssh) {
        p.user = "me";
    }
    return p;
}

// Maps the indices from list_order back to names, so expectations read as names in display order.
std::vector<std::string> names_in_order(const std::vector<ConnectionProfile>& profiles, const std::string& search) {
    std::vector<std::string> out;
    for (std::size_t i : remote::actions::list_order(profiles, search)) {
        out.push_back(profiles[i].name);
    }
    return out;
}

// Geometry is computed in doubles, so comparisons allow a tolerance of 1e-6.
bool near(double a, double b) { return std::abs(a - b) < 1e-6; }

// Offsetting by 100 keeps every name the same length ("row 100" to "row 119"), so sorted order
// matches creation order.
std::string fmt_name(int i) { return "row " + std::to_string(100 + i); }

// Returns the first registered hit region whose command equals command, or null when there is
// none. Tests use null to prove a region was left out.
const remote::app::HitRegion* region_of(const remote::app::RemoteApp& app, const remote::app::UiCommand& command) {
    const auto& regions = app.shell().regions().regions();
    const auto it = std::find_if(regions.begin(), regions.end(), [&](const auto& r) { return r.command == command; });
    return it == regions.end() ? nullptr : &*it;
}

// The search is trimmed and matched without regard to case against the name, the group, the host
// and the kind label. "  SSH " finds the VNC profile named ssh gateway, the RDP one in group
// SSH-less, the VNC one at host sshbox.local and the SSH profile Build, but not office. A
// whitespace-only search keeps all five. A search with no match gives an empty list, and "ÉT"
// finds "Été".
TEST(ListOrder, SearchIsTrimmedLowerCasedAndMatchesTheKindLabel) {
    auto vnc_named_ssh = profile("ssh gateway", ConnectionKind::Vnc);
    auto rdp_in_group = profile("desk", ConnectionKind::Rdp);
    rdp_in_group.group = "SSH-less";
    auto rdp_plain = profile("office", ConnectionKind::Rdp);
    auto vnc_host = profile("lab", ConnectionKind::Vnc, "sshbox.local");
    auto ssh = profile("Build", ConnectionKind::Ssh);
    const std::vector<ConnectionProfile> profiles{vnc_named_ssh, rdp_in_group, rdp_plain, vnc_host, ssh};
    EXPECT_EQ(names_in_order(profiles, "  SSH "),
              (std::vector<std::string>{"Build", "desk", "lab", "ssh gateway"}));
    EXPECT_EQ(names_in_order(profiles, " \t "), (std::vector<std::string>{"Build", "desk", "lab", "office", "ssh gateway"}));
    EXPECT_EQ(names_in_order(profiles, "ÉTÉ"), std::vector<std::string>{});
    auto accented = profile("Été", ConnectionKind::Vnc);
    EXPECT_EQ(names_in_order({accented}, "ÉT"), std::vector<std::string>{"Été"});
}

// The expected order shows the favourite z (index 2) first. The rest are compared without regard
// to case, with equal names kept in input order: A (1), ab (4), then b (0) before B (3) because b
// came first in the input.
TEST(ListOrder, FavouritesFirstThenNameBytewiseStable) {
    auto z = profile("z");
    z.favorite = true;
    auto b1 = profile("b");
    auto a = profile("A");
    auto b2 = profile("B");
    auto ab = profile("ab");
    const std::vector<ConnectionProfile> profiles{b1, a, z, b2, ab};
    const auto order = remote::actions::list_order(profiles, "");
    ASSERT_EQ(order, (std::vector<std::size_t>{2, 1, 4, 0, 3}));
}

// Pemu targets show at most 12 host characters, counted as characters rather than bytes. Thirteen
// é (two bytes each in UTF-8) are cut to 12 plus an ellipsis, while exactly 12 stay whole. SSH
// adds user@ only when a user is set, and :port only when the port is non-zero. VNC leaves out the
// user even when one is set. RDP with port 0 shows just the host.
TEST(ListRows, TargetText) {
    struct Case {
        ConnectionKind kind;
        const char* host;
        std::uint16_t port;
        const char* user;
        const char* expected;
    };
    constexpr Case kCases[] = {
        {ConnectionKind::Pemu, "0123456789abc", 0, "", "Pemu device 0123456789ab\u2026"},
        {ConnectionKind::Pemu, "0123456789ab", 0, "", "Pemu device 0123456789ab"},
        {ConnectionKind::Pemu, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 0, "",
         "Pemu device \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026"},
        {ConnectionKind::Ssh, "host", 22, "root", "root@host:22"},
        {ConnectionKind::Ssh, "host", 0, "root", "root@host"},
        {ConnectionKind::Ssh, "host", 2222, "", "host:2222"},
        {ConnectionKind::Vnc, "host", 5901, "root", "host:5901"},
        {ConnectionKind::Rdp, "host", 0, "", "host"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expected);
        ConnectionProfile p;
        p.kind = c.kind;
        p.host = c.host;
        p.port = c.port;
        p.user = c.user;
        EXPECT_EQ(remote::app::target_text(p), c.expected);
    }
}

// With REMOTE_LIVE_SESSIONS set to an empty value, only the RDP profile has a connection_blocker,
// so three online profiles give 2 connectable. Once RDP is dropped and VNC made Unknown, the
// connectable clause does not appear in the summary, even though the one online profile is
// connectable.
TEST(ListRows, SummaryCountsConnectableProfiles) {
    ScopedEnv live{"REMOTE_LIVE_SESSIONS", ""};
    std::vector<ConnectionProfile> profiles{profile("a"), profile("b", ConnectionKind::Vnc),
                                            profile("c", ConnectionKind::Rdp)};
    for (auto& p : profiles) {
        p.presence = Presence::Online;
        ASSERT_EQ(remote::app::connection_blocker(p).has_value(), p.kind == ConnectionKind::Rdp);
    }
    EXPECT_EQ(remote::app::list_summary(profiles), "3 saved \u00b7 3 online \u00b7 2 connectable here");
    profiles.pop_back();
    profiles[1].presence = Presence::Unknown;
    EXPECT_EQ(remote::app::list_summary(profiles), "2 saved \u00b7 1 online");
}

// row_metrics_for takes the previous metrics as its second argument. At scale 1, the wide row is
// at least 72 and the stacked row at least 116, and the text height equals the name block plus the
// detail block plus 16. At scale 2 the blocks and rows grow, and the stacked row is text plus
// button plus 12, never below 116. At scale 1.25, 760 stacks but 775 does not; at scale 1.0, 760
// does not stack.
TEST(ListRows, MetricsFollowTheTextScaleAndStackAt775) {
    pemu_ui::TextRenderer text;
    const auto one = remote::app::row_metrics_for(text, {});
    EXPECT_EQ(one.text_scale, 1.0);
    EXPECT_GE(one.row_wide, 72);
    EXPECT_GE(one.row_stacked, 116);
    EXPECT_GE(one.action_width, 100);
    EXPECT_GE(one.edit_width, 76);
    EXPECT_TRUE(near(one.text_height, one.name_block + one.detail_block + 16));
    text.set_text_scale(2.0);
    const auto two = remote::app::row_metrics_for(text, one);
    EXPECT_EQ(two.text_scale, 2.0);
    EXPECT_GT(two.name_block, one.name_block);
    EXPECT_GT(two.row_wide, one.row_wide);
    EXPECT_TRUE(near(two.row_stacked, std::max(two.text_height + two.button_height + 12, 116.0)));

    EXPECT_TRUE(remote::app::rows_stacked(1.25, 760));
    EXPECT_FALSE(remote::app::rows_stacked(1.25, 775));
    EXPECT_FALSE(remote::app::rows_stacked(1.0, 760));
}

// Adds search typing and content-area shortcuts on top of ShellHarness, whose m_app, key and state
// helpers they use.
class ListPage : public ShellHarness {
protected:
    /// Focuses the search field and types `text` into it.
    void search_for(const std::string& text) {
        // "/" moves focus to the search field. A single key event that carries the whole string
        // then types it in one step, and the search state must equal it afterwards.
        ASSERT_TRUE(key(pemu_ui::LogicalKey::of("/")));
        pemu_ui::KeyEvent typed;
        typed.key = pemu_ui::LogicalKey::of(text);
        typed.text = text;
        ASSERT_TRUE(m_app->handle_event(typed));
        ASSERT_EQ(state().search, text);
    }

    // All page geometry checks below are measured from this rectangle.
    [[nodiscard]] pemu_ui::Rect content() const { return m_app->shell().content_rect(); }
    // With no scroll, the first row's top lies exactly here.
    [[nodiscard]] double list_top() const { return state().list_top; }
};

// Rows start at list_top, are inset 24 from each side of the content, are row_wide tall and are
// spaced 8 apart. The favourite alpha comes first even though beta was passed first.
TEST_F(ListPage, RowGeometryAndRegionsInPaintingOrder) {
    ScopedEnv live{"REMOTE_LIVE_SESSIONS", ""};
    auto fav = profile("alpha");
    fav.favorite = true;
    fav.presence = Presence::Online;
    fav.group = "Lab";
    auto rdp = profile("beta", ConnectionKind::Rdp);
    make_with({rdp, fav}, 1280, 800);
    const auto scene = paint();
    const auto c = content();
    const auto m = state().row_metrics;
    ASSERT_EQ(m.text_scale, 1.0);

    const auto* first = region_of(*m_app, cmd::SelectConnection{fav.id});
    const auto* second = region_of(*m_app, cmd::SelectConnection{rdp.id});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(near(first->rect.x0, c.x0 + 24));
    EXPECT_TRUE(near(first->rect.x1, c.x1 - 24));
    EXPECT_TRUE(near(first->rect.y0, list_top()));
    EXPECT_TRUE(near(first->rect.height(), m.row_wide));
    EXPECT_TRUE(near(second->rect.y0 - first->rect.y0, m.row_wide + 8));

    // Name, then the star 16 after it with a 22-square region on its centre.
    const auto* name = find_text(scene, "alpha");
    ASSERT_NE(name, nullptr);
    // The name sits 44 in and 13 down from the card's top left. The star's centre lies 21 below
    // the card top and 16 past the end of the semibold size-16 name.
    EXPECT_TRUE(near(name->origin.x, first->rect.x0 + 44));
    EXPECT_TRUE(near(name->origin.y, first->rect.y0 + 13));
    const auto* star = region_of(*m_app, cmd::ToggleFavourite{fav.id});
    ASSERT_NE(star, nullptr);
    EXPECT_TRUE(near(star->rect.width(), 22));
    EXPECT_TRUE(near(star->rect.height(), 22));
    EXPECT_TRUE(near((star->rect.y0 + star->rect.y1) / 2, first->rect.y0 + 21));
    EXPECT_TRUE(near((star->rect.x0 + star->rect.x1) / 2, name->origin.x + m_text.measure_weighted("alpha", 16, pemu_ui::FontWeight::Semibold).width + 16));

    // Action area and Edit on the right; a blocked profile has no Connect region.
    const auto* connect = region_of(*m_app, cmd::RequestConnection{fav.id});
    const auto* edit = region_of(*m_app, cmd::EditConnection{fav.id});
    ASSERT_NE(connect, nullptr);
    ASSERT_NE(edit, nullptr);
    // Connect ends 16 inside the card's right edge, is action_width by button_height and is
    // centred vertically on the card. Edit ends 12 left of Connect. The RDP row keeps its Edit
    // region.
    EXPECT_TRUE(near(connect->rect.x1, first->rect.x1 - 16));
    EXPECT_TRUE(near(connect->rect.width(), m.action_width));
    EXPECT_TRUE(near(connect->rect.height(), m.button_height));
    EXPECT_TRUE(near((connect->rect.y0 + connect->rect.y1) / 2, (first->rect.y0 + first->rect.y1) / 2));
    EXPECT_TRUE(near(edit->rect.x1, connect->rect.x0 - 12));
    EXPECT_TRUE(near(edit->rect.width(), m.edit_width));
    EXPECT_EQ(region_of(*m_app, cmd::RequestConnection{rdp.id}), nullptr);
    EXPECT_NE(region_of(*m_app, cmd::EditConnection{rdp.id}), nullptr);

    // The star wins over the card that lies under it.
    const auto star_centre = centre_of(cmd::ToggleFavourite{fav.id});
    ASSERT_TRUE(star_centre.has_value());
    // Clicking the star's centre clears the favourite instead of only selecting the row.
    // connections() keeps the order passed to make_with, so index 1 is alpha.
    EXPECT_TRUE(click(*star_centre));
    paint();
    EXPECT_FALSE(m_app->connections()[1].favorite);

    // These are looked up in the scene painted before the click. That scene includes the kind
    // labels, both targets, the group after a middle dot, the RDP row's "Not supported", and a
    // summary that counts the favourite as online and connectable.
    for (const char* text : {"SSH", "RDP", "me@h.example:22", "h.example:3389", "\u00b7 Lab", "Not supported", "Edit",
                             "Connect"}) {
        SCOPED_TRACE(text);
        EXPECT_NE(find_text(scene, text), nullptr);
    }
    EXPECT_NE(find_text(scene, "2 saved \u00b7 1 online \u00b7 1 connectable here"), nullptr);
}

// At 1280 the header shows the full title and button, and at 500 the short ones. The title sits 24
// in and 16 down. The New button ends 24 from the right and is its text width plus 28, but at
// least 150 when wide or 88 when narrow. The search field (FocusField 0) starts 24 in and is 36
// tall, and the list begins 16 below it.
TEST_F(ListPage, HeaderShortensBelow520) {
    struct Case {
        double width;
        const char* title;
        const char* button;
    };
    constexpr Case kCases[] = {{1280, "Remote Machines", "+ New connection"}, {500, "Remote", "+ New"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.width);
        make_with({profile("a")}, c.width, 700);
        const auto scene = settle();
        const auto area = content();
        // The 520 threshold applies to the content width. This confirms that at these window sizes
        // the content falls on the same side of 520 as the window.
        ASSERT_EQ(area.width() < 520, c.width < 520);
        const auto* title = find_text(scene, c.title);
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(near(title->origin.x, area.x0 + 24));
        EXPECT_TRUE(near(title->origin.y, area.y0 + 16));
        EXPECT_NE(find_text(scene, c.button), nullptr);
        const auto* button = region_of(*m_app, cmd::NewConnection{});
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(near(button->rect.x1, area.x1 - 24));
        EXPECT_TRUE(near(button->rect.width(), std::max(m_text.measure_weighted(c.button, 13, pemu_ui::FontWeight::Semibold).width + 28,
                                                         c.width < 520 ? 88.0 : 150.0)));
        const auto* field = region_of(*m_app, cmd::FocusField{0});
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(near(field->rect.x0, area.x0 + 24));
        EXPECT_TRUE(near(field->rect.height(), 36));
        EXPECT_TRUE(near(list_top(), field->rect.y1 + 16));
    }
}

// With no profiles, the page shows the welcome texts and a 40-tall New button centred in the
// content; nothing can scroll and the no-match message is absent. With one profile and a search
// that matches nothing, the no-match text appears 48 below list_top instead of the welcome.
TEST_F(ListPage, EmptyStates) {
    make_with({}, 1280, 800);
    auto scene = paint();
    for (const char* text : {"No machines yet", "Add one to reach it over SSH, VNC, or the Pemu relay.", "+ New connection"}) {
        SCOPED_TRACE(text);
        EXPECT_NE(find_text(scene, text), nullptr);
    }
    const auto& regions = m_app->shell().regions().regions();
    const bool big_button = std::any_of(regions.begin(), regions.end(), [&](const auto& r) {
        return r.command == remote::app::UiCommand{cmd::NewConnection{}} && near(r.rect.height(), 40) &&
               near((r.rect.x0 + r.rect.x1) / 2, (content().x0 + content().x1) / 2);
    });
    EXPECT_TRUE(big_button);
    EXPECT_EQ(state().list_scroll_max, 0.0);
    EXPECT_EQ(find_text(scene, "No machines match your search."), nullptr);

    make_with({profile("a")}, 1280, 800);
    search_for("q");
    scene = paint();
    const auto* none = find_text(scene, "No machines match your search.");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(near(none->origin.y, list_top() + 48));
    EXPECT_EQ(find_text(scene, "No machines yet"), nullptr);
}

// Profile a is selected at start but hidden by the search. With za, zb and zc visible, Down gives
// zb and Up gives za. When only za is visible, Down gives za.
TEST_F(ListPage, ArrowKeysFromAHiddenSelectionStartAtTheFirstRow) {
    struct Case {
        const char* search;
        pemu_ui::NamedKey key;
        const char* selected;
    };
    constexpr Case kCases[] = {
        {"z", pemu_ui::NamedKey::ArrowDown, "zb"},
        {"z", pemu_ui::NamedKey::ArrowUp, "za"},
        {"za", pemu_ui::NamedKey::ArrowDown, "za"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.search) + (c.key == pemu_ui::NamedKey::ArrowDown ? " down" : " up"));
        const std::vector<ConnectionProfile> profiles{profile("a"), profile("za"), profile("zb"), profile("zc")};
        make_with(profiles, 1280, 800);
        ASSERT_EQ(state().selection, profiles[0].id); // hidden by the search below
        search_for(c.search);
        paint();
        click({content().x0 + 30, content().y0 + 4}); // off every region: the field lets go of the keys
        ASSERT_FALSE(state().focused_field.has_value());
        ASSERT_TRUE(key(c.key));
        ASSERT_TRUE(state().selection.has_value());
        const auto& saved = m_app->connections();
        // The selection is an id, so it is looked up in the saved list to compare by name.
        const auto it = std::find_if(saved.begin(), saved.end(), [&](const auto& p) { return p.id == *state().selection; });
        ASSERT_NE(it, saved.end());
        EXPECT_EQ(it->name, c.selected);
    }
}

// Twenty rows at window height 500 overflow the list. Nineteen Down presses reach the last row,
// which must be painted at full height with scroll at its maximum. That maximum is 20 pitches,
// less the trailing 8 gap, less the visible height from list_top to the content bottom. Nineteen
// Up presses return to the first row and scroll 0.
TEST_F(ListPage, KeyboardSelectionScrollsTheRowIntoView) {
    std::vector<ConnectionProfile> profiles;
    for (int i = 0; i < 20; ++i) {
        profiles.push_back(profile(fmt_name(i)));
    }
    make_with(profiles, 1280, 500);
    // Pitch is one wide row plus the 8 gap between rows.
    const double pitch = state().row_metrics.row_wide + 8;
    for (int i = 0; i < 19; ++i) {
        ASSERT_TRUE(key(pemu_ui::NamedKey::ArrowDown));
    }
    paint();
    const auto* last = region_of(*m_app, cmd::SelectConnection{profiles.back().id});
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(near(last->rect.height(), state().row_metrics.row_wide)); // not cut by the viewport's bottom
    EXPECT_TRUE(near(state().list_scroll, state().list_scroll_max));
    EXPECT_TRUE(near(state().list_scroll_max, pitch * 20 - 8 - (content().y1 - list_top())));
    ASSERT_TRUE(key(pemu_ui::NamedKey::ArrowUp));
    for (int i = 0; i < 18; ++i) {
        ASSERT_TRUE(key(pemu_ui::NamedKey::ArrowUp));
    }
    EXPECT_EQ(state().selection, profiles.front().id);
    EXPECT_EQ(state().list_scroll, 0.0);
}

// A pixel wheel step of exactly one row height scrolls by that much, which puts row 0's bottom
// edge on the viewport top. The row is still painted there but has no hit region. One more pixel
// moves it fully out, and it is no longer painted.
TEST_F(ListPage, WheelScrollsAndARowTouchingTheTopIsPainted) {
    std::vector<ConnectionProfile> profiles;
    for (int i = 0; i < 20; ++i) {
        profiles.push_back(profile(fmt_name(i)));
    }
    make_with(profiles, 1280, 600);
    const double height = state().row_metrics.row_wide;
    pemu_ui::WheelEvent towards_user;
    towards_user.unit = pemu_ui::WheelEvent::Unit::Pixel;
    towards_user.dy = height;
    towards_user.position = {content().x0 + 100, list_top() + 10};
    ASSERT_TRUE(m_app->handle_event(towards_user));
    EXPECT_EQ(state().list_scroll, height);
    auto scene = paint();
    // The first row's bottom lies on the viewport's top edge: still painted, its region cut away.
    EXPECT_NE(find_text(scene, fmt_name(0)), nullptr);
    EXPECT_EQ(region_of(*m_app, cmd::SelectConnection{profiles[0].id}), nullptr);
    towards_user.dy = 1;
    ASSERT_TRUE(m_app->handle_event(towards_user));
    scene = paint();
    EXPECT_EQ(find_text(scene, fmt_name(0)), nullptr);
}

// At width 700, a 60-character name and an 80-character host each get an ellipsis and must end at
// least 12 before the last-used text, allowing 1e-6. The loop matches the name, any text
// containing the host, and any text starting with the middle dot used for the group.
TEST_F(ListPage, LongTextsStopShortOfTheLastSeenText) {
    auto p = profile(std::string(60, 'N'));
    p.host = std::string(80, 'h');
    p.group = "a group name that is long";
    p.last_used = "yesterday";
    make_with({p}, 700, 800);
    const auto scene = paint();
    const auto* seen = find_text(scene, "yesterday");
    ASSERT_NE(seen, nullptr);
    int checked = 0;
    for (const auto& run : scene.texts()) {
        if (run.text == p.name || run.text.find(p.host) != std::string::npos || run.text.starts_with("\u00b7 ")) {
            SCOPED_TRACE(run.text.substr(0, 12));
            ++checked;
            ASSERT_GT(run.ellipsis_width, 0);
            EXPECT_LE(run.origin.x + run.ellipsis_width, seen->origin.x - 12 + 1e-6);
        }
    }
    // The long target leaves no room for the group, which is left out rather than squeezed.
    EXPECT_EQ(checked, 2) << "the name and the target were each checked";
    EXPECT_EQ(find_text(scene, "\u00b7 " + p.group), nullptr);
}

// At text scale 1.25 with content exactly 760 wide, rows stack. The row is row_stacked tall, and
// Edit moves below the text block to the row top plus text_height.
TEST_F(ListPage, LargerTextStacksRowsAt760) {
    m_text.set_text_scale(1.25);
    auto p = profile("a");
    p.last_used = "12m ago";
    make_with({p}, 760, 800);
    // Widen the window by the rail so that the content is exactly 760 wide.
    const double gutter = 760 - content().width();
    // Adding the measured difference between window width and content width to 760 gives a window
    // whose content is exactly 760 wide.
    layout(760 + gutter, 800);
    paint();
    ASSERT_TRUE(near(content().width(), 760));
    const auto m = state().row_metrics;
    EXPECT_EQ(m.text_scale, 1.25);
    const auto* row = region_of(*m_app, cmd::SelectConnection{p.id});
    const auto* edit = region_of(*m_app, cmd::EditConnection{p.id});
    ASSERT_NE(row, nullptr);
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(near(row->rect.height(), m.row_stacked));
    EXPECT_TRUE(near(edit->rect.y0, row->rect.y0 + m.text_height));
}

} // namespace
} // namespace app_test
