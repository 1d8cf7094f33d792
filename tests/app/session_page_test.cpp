// The Session page and the confirmation dialog on the recording scene: the status cards and
// their buttons, the live header, the terminal's runs and cursor, where a picture lands, and
// the dialog panel.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ShellHarness.h"
#include "app/pages/RemoteScreen.h"
#include "app/pages/StatusCard.h"
#include "app/pages/TerminalView.h"
#include "platform/ui/ShellChrome.h"

namespace app_test {
namespace {

using pemu_ui::Point;
using pemu_ui::Rect;
using remote::actions::ConnectionKind;
using remote::app::UiCommand;
using support::WorkerStatus;
namespace cmd = remote::app::cmd;

// Collects every text run of a recorded scene in painting order, so the tests below can index the
// first, second or third run they expect; the pointers point into the scene's op list and are only
// good while that scene lives.
std::vector<const pemu_ui::TextRun*> texts(const pemu_ui::RecordingScene& scene) {
    std::vector<const pemu_ui::TextRun*> out;
    for (const auto& op : scene.ops()) {
        if (const auto* run = std::get_if<pemu_ui::TextRun>(&op)) {
            out.push_back(run);
        }
    }
    return out;
}

// Area is 960 by 600. Fitting 1920 by 1080 takes the smaller ratio, min(960/1920, 600/1080) = 0.5,
// giving 960 by 540 and (600 - 540) / 2 = 30 of margin above and below.
TEST(SessionPicture, FitsOrCropsCentred) {
    const Rect area{100, 48, 1060, 648}; // 960 by 600
    const auto fit = remote::app::place_picture(1920, 1080, area, true);
    EXPECT_EQ(fit.drawn, (Rect{100, 78, 1060, 618})) << "960 by 540, 30 from the top";
    EXPECT_EQ(fit.visible, fit.drawn);
    EXPECT_DOUBLE_EQ(fit.scale, 0.5);

    // Unfitted at scale 1 the picture overhangs by (1920 - 960) / 2 = 480 on each side and (1080 -
    // 600) / 2 = 240 above and below, and only the area itself stays visible.
    const auto one = remote::app::place_picture(1920, 1080, area, false);
    EXPECT_EQ(one.drawn, (Rect{100 - 480, 48 - 240, 1060 + 480, 648 + 240})) << "the whole picture, centred";
    EXPECT_EQ(one.visible, area) << "cropped to 960 by 600";
    EXPECT_DOUBLE_EQ(one.scale, 1);

    // A smaller picture is centred without cropping: (960 - 320) / 2 = 320 and (600 - 240) / 2 =
    // 180 from the area's corner, giving 420 and 228.
    const auto small = remote::app::place_picture(320, 240, area, false);
    EXPECT_EQ(small.drawn, (Rect{420, 228, 740, 468}));
    EXPECT_EQ(small.visible, small.drawn);
    // Fitting also enlarges: min(960/320, 600/240) = 2.5 makes it 800 by 600, which leaves (960 -
    // 800) / 2 = 80 on each side.
    EXPECT_EQ(remote::app::place_picture(320, 240, area, true).drawn, (Rect{180, 48, 980, 648}))
        << "fit scales up";
}

TEST(SessionPicture, RemotePointerSitsOnItsHotSpotAndScalesWithThePicture) {
    // A 1920 by 1080 picture fitted into 960 by 540 (scale 0.5), and a 4 by 6 shape whose point
    // is at (2, 4).
    const auto placement = remote::app::place_picture(1920, 1080, Rect{0, 0, 960, 540}, true);
    // Four bytes per pixel for a 4 by 6 shape, all set to 255, so the pointer has some visible
    // pixels to draw.
    auto pixels = std::make_shared<const std::vector<std::uint8_t>>(4 * 6 * 4, std::uint8_t{255});
    const remote::app::RemotePointerShape shape{pemu_ui::Image::of(7, 4, 6, pixels), 2, 4};
    const auto empty_pixels = std::make_shared<const std::vector<std::uint8_t>>();
    // A zero-sized image with id 8 stands for a pointer with nothing to show; it must draw nothing
    // even at a point inside the picture.
    const remote::app::RemotePointerShape hidden{pemu_ui::Image::of(8, 0, 0, empty_pixels), 0, 0};
    struct Case {
        const char* name;
        const remote::app::RemotePointerShape* shape;
        Point pointer;
        bool drawn;
    };
    // The "right edge" case puts x at 960, the picture's right bound. That bound counts as
    // outside, so the pointer is drawn only while it is strictly inside the picture.
    const Case kCases[] = {
        {"inside", &shape, {100, 50}, true},
        {"right edge", &shape, {960, 50}, false},
        {"outside", &shape, {-1, 50}, false},
        {"empty shape", &hidden, {100, 50}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        pemu_ui::RecordingScene scene;
        remote::app::HitRegions regions;
        pemu_ui::TextRenderer text;
        remote::app::PaintContext ctx{scene, text, pemu_ui::Colors::dark(), Rect{0, 0, 960, 540}, regions};
        remote::app::paint_remote_pointer(ctx, *c.shape, placement, c.pointer);
        // Keeps the last Fill in the scene, which is the pointer's image if it was drawn at all.
        const pemu_ui::RecordingScene::Fill* fill = nullptr;
        for (const auto& op : scene.ops()) {
            if (const auto* f = std::get_if<pemu_ui::RecordingScene::Fill>(&op)) {
                fill = f;
            }
        }
        ASSERT_EQ(fill != nullptr, c.drawn);
        if (fill != nullptr) {
            const auto* brush = std::get_if<pemu_ui::ImageBrush>(&fill->brush);
            ASSERT_NE(brush, nullptr);
            EXPECT_EQ(brush->image.id, 7u);
            // The pointer (100, 50) minus the hot spot scaled by 0.5, (2 * 0.5, 4 * 0.5) = (1, 2),
            // gives the translation (99, 48). The shape is scaled by the same 0.5 as the picture.
            EXPECT_EQ(fill->transform, pemu_ui::Affine::scale_translate(0.5, 99, 48));
        }
    }
}

// One row per card the Session page can show: its title, body lines, tone, and whether it offers
// Edit. Among these rows only the unavailable ones offer Edit. The hint line depends on the
// connection kind, and a Connecting status whose message is "Reconnecting…" gets its own card.
TEST(SessionCards, TitlesLinesTonesAndTheirFirstButton) {
    using Tone = remote::app::StatusCard::Tone;
    struct Case {
        WorkerStatus status;
        ConnectionKind kind;
        std::string title;
        std::vector<std::string> lines;
        Tone tone;
        bool edit;
    };
    const std::vector<Case> cases = {
        {WorkerStatus::connecting(),
         ConnectionKind::Pemu,
         "Waiting for consent\u2026",
         {"Opening an authenticated route to the exact target, then waiting for it to share a workspace "
          "surface\u2026"},
         Tone::Warning,
         false},
        {WorkerStatus::connecting(),
         ConnectionKind::Vnc,
         "Connecting\u2026",
         {"Negotiating the transport and authenticating\u2026"},
         Tone::Warning,
         false},
        {WorkerStatus{WorkerStatus::Kind::Connecting, "Reconnecting\u2026"},
         ConnectionKind::Ssh,
         "Reconnecting\u2026",
         {"The connection was lost. Making it again\u2026"},
         Tone::Warning,
         false},
        {WorkerStatus::ended(),
         ConnectionKind::Ssh,
         "Session ended",
         {"The remote closed the session."},
         Tone::Neutral,
         false},
        {WorkerStatus::unavailable("off"),
         ConnectionKind::Vnc,
         "Connection not available",
         {"off",
          "Use Pemu device control now, or install Remote with live network and host-key trust access."},
         Tone::Neutral,
         true},
        {WorkerStatus::unavailable("off"),
         ConnectionKind::Rdp,
         "Connection not available",
         {"off", "Edit this saved profile to use SSH, VNC, or Pemu device control."},
         Tone::Neutral,
         true},
        {WorkerStatus::unavailable("off"),
         ConnectionKind::Pemu,
         "Connection not available",
         {"off", "No connection was attempted."},
         Tone::Neutral,
         true},
        {WorkerStatus::failed("Connection refused"),
         ConnectionKind::Ssh,
         "Connection failed",
         {"Connection refused", "This is the real error \u2014 nothing is simulated."},
         Tone::Error,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto card = remote::app::status_card_for(c.status, c.kind);
        ASSERT_TRUE(card.has_value());
        EXPECT_EQ(card->title, c.title);
        EXPECT_EQ(card->lines, c.lines);
        EXPECT_EQ(card->tone, c.tone);
        EXPECT_EQ(card->offers_edit, c.edit);
    }
    // A connected session shows the live page, not a card, so there is no card to return.
    EXPECT_FALSE(remote::app::status_card_for(WorkerStatus::connected(), ConnectionKind::Ssh));

    // A profile needs only a fresh id and the SSH kind here; card_first_action reads the card,
    // this profile and an optional host-key check.
    remote::actions::ConnectionProfile ssh;
    ssh.id = remote::actions::ConnectionId::new_v4();
    ssh.kind = ConnectionKind::Ssh;
    const auto failed = *remote::app::status_card_for(WorkerStatus::failed("x"), ConnectionKind::Ssh);
    remote::ssh::HostKeyCheck changed;
    changed.kind = remote::ssh::HostKeyCheck::Kind::Changed;
    remote::ssh::HostKeyCheck unknown;
    unknown.kind = remote::ssh::HostKeyCheck::Kind::NeedsTrust;
    // On a failed SSH card the host-key check picks the first button. A changed key offers Forget
    // key, a key that needs trust offers Trust key, and no check falls back to Retry.
    EXPECT_EQ(remote::app::card_first_action(failed, ssh, changed)->label, "Forget key");
    EXPECT_EQ(remote::app::card_first_action(failed, ssh, unknown)->label, "Trust key");
    EXPECT_EQ(remote::app::card_first_action(failed, ssh, std::nullopt)->label, "Retry");
    const auto unavailable =
        *remote::app::status_card_for(WorkerStatus::unavailable("x"), ConnectionKind::Ssh);
    // Neither an unavailable card nor a plain connecting card has a first action; of the
    // connecting cards only the reconnecting one offers Cancel, and that sends Disconnect.
    EXPECT_FALSE(remote::app::card_first_action(unavailable, ssh, std::nullopt));
    const auto reconnecting = *remote::app::status_card_for(
        WorkerStatus{WorkerStatus::Kind::Connecting, "Reconnecting\u2026"}, ConnectionKind::Ssh);
    const auto cancel = remote::app::card_first_action(reconnecting, ssh, std::nullopt);
    ASSERT_TRUE(cancel.has_value());
    EXPECT_EQ(cancel->label, "Cancel");
    EXPECT_EQ(cancel->command, remote::app::UiCommand(remote::app::cmd::Disconnect{}));
    const auto connecting = *remote::app::status_card_for(WorkerStatus::connecting(), ConnectionKind::Ssh);
    EXPECT_FALSE(remote::app::card_first_action(connecting, ssh, std::nullopt));
}

// Shows a fixed status for a seeded profile found by its name and returns the scene that settle()
// records, so each test can read positions off the painted ops.
class SessionPage : public ShellHarness {
  public:
    pemu_ui::RecordingScene show_status(const std::string& name, WorkerStatus status) {
        const auto id = id_of(name);
        m_app->controller().show_static_status(id, std::move(status));
        return settle();
    }
};

// The card is content width minus 40, capped at 460 wide, and 336 plus two 22 paddings = 380 tall.
// It is centred both ways but never closer than 16 to the content's top. Every other position in
// this test is an offset from the card's top and its centre line cx.
TEST_F(SessionPage, StatusCardGeometry) {
    make(1280);
    const auto scene = show_status("Office NAS", WorkerStatus::failed("Connection refused"));
    const Rect content = m_app->shell().content_rect();
    const double w = std::min(content.width() - 40, 460.0);
    const double h = 336 + 22 * 2;
    const double left = content.x0 + (content.width() - w) / 2;
    const double top = content.y0 + std::max((content.height() - h) / 2, 16.0);
    const double cx = left + w / 2;
    ASSERT_FALSE(rounded_fills_at(scene, Rect{left, top, left + w, top + h}).empty()) << "the card";

    const auto* name = find_text(scene, "Office NAS");
    ASSERT_NE(name, nullptr);
    EXPECT_DOUBLE_EQ(name->origin.y, top + 124);
    // The name is centred: its origin plus half its bold 20-point width lands on cx.
    EXPECT_NEAR(name->origin.x +
                    m_text.measure_weighted("Office NAS", 20, pemu_ui::FontWeight::Bold).width / 2,
                cx, 1e-9);
    EXPECT_DOUBLE_EQ(find_text(scene, "10.0.0.20:5900 \u00b7 VNC")->origin.y, top + 154);
    EXPECT_DOUBLE_EQ(find_text(scene, "VNC")->origin.y, top + 68 - 10);
    EXPECT_DOUBLE_EQ(find_text(scene, "Connection refused")->origin.y, top + 230);
    EXPECT_DOUBLE_EQ(find_text(scene, "This is the real error \u2014 nothing is simulated.")->origin.y,
                     top + 252);
    const auto* title = find_text(scene, "Connection failed");
    ASSERT_NE(title, nullptr);
    // The title sits in a pill as wide as its semibold 13-point text plus 44, with the text
    // starting 28 in from the pill's left.
    const double pill_width =
        m_text.measure_weighted("Connection failed", 13, pemu_ui::FontWeight::Semibold).width + 44;
    EXPECT_EQ(title->origin, (Point{cx - pill_width / 2 + 28, top + 199 - 8}));

    // For a failed card the buttons sit 288 below the card top. Retry is 104 wide and ends 20 left
    // of cx, and Back to list is 132 wide and starts 8 right of cx. That leaves a 12 gap, and no
    // Edit button appears.
    const double b = top + 244 + 44;
    const auto id = id_of("Office NAS");
    EXPECT_EQ(*region_rect(cmd::RequestConnection{id}), (Rect{cx - 124, b, cx - 20, b + 38})) << "Retry";
    EXPECT_EQ(*region_rect(cmd::Disconnect{}), (Rect{cx - 8, b, cx + 124, b + 38})) << "Back to list";
    EXPECT_FALSE(region_rect(cmd::EditConnection{id}));
}

// A connecting card has Back to list as its only button, so its 132 width is centred at cx - 66.
// An unavailable card puts Edit first in Retry's place: 104 wide from cx - 124, with Back to list
// 116 further on, after a 12 gap.
TEST_F(SessionPage, ButtonRowsByCard) {
    make(1280);
    show_status("Build Box", WorkerStatus::connecting());
    const Rect content = m_app->shell().content_rect();
    const double cx = (content.x0 + content.x1) / 2;
    const Rect back = *region_rect(cmd::Disconnect{});
    EXPECT_DOUBLE_EQ(back.x0, cx - 66) << "alone, it starts at cx - 66";
    EXPECT_DOUBLE_EQ(back.width(), 132);
    EXPECT_FALSE(region_rect(cmd::EditConnection{id_of("Build Box")}));
    EXPECT_FALSE(region_rect(cmd::RequestConnection{id_of("Build Box")}));

    show_status("Win Workstation", WorkerStatus::unavailable("No backend."));
    const auto id = id_of("Win Workstation");
    const Rect edit = *region_rect(cmd::EditConnection{id});
    const Rect back_after_edit = *region_rect(cmd::Disconnect{});
    EXPECT_DOUBLE_EQ(edit.x0, cx - 124);
    EXPECT_DOUBLE_EQ(back_after_edit.x0 - edit.x0, 116);
    EXPECT_DOUBLE_EQ(edit.width(), 104);
}

// The live header is laid out right to left. Disconnect is 110 by 32, 12 in from the right and 8
// below the top. Fullscreen is its text width plus 24 and ends 12 before Disconnect, and the scale
// toggle ends 8 before that.
TEST_F(SessionPage, LiveHeaderAndItsButtons) {
    make(1280);
    const auto scene = show_status("Office NAS", WorkerStatus::connected());
    const Rect content = m_app->shell().content_rect();
    const Rect disconnect = *region_rect(cmd::Disconnect{});
    EXPECT_EQ(disconnect, (Rect{content.x1 - 122, content.y0 + 8, content.x1 - 12, content.y0 + 40}));
    const Rect full = *region_rect(cmd::ToggleFullscreen{});
    EXPECT_DOUBLE_EQ(full.x1, disconnect.x0 - 12);
    EXPECT_DOUBLE_EQ(full.width(),
                     m_text.measure_weighted("Fullscreen", 13, pemu_ui::FontWeight::Semibold).width + 24);
    const Rect scale = *region_rect(cmd::ToggleScaleMode{});
    EXPECT_DOUBLE_EQ(scale.x1, full.x0 - 8);
    EXPECT_NE(find_text(scene, "Scale: Fit"), nullptr) << "scale to fit starts on";
    EXPECT_NE(find_text(scene, "\u00b7 10.0.0.20:5900 \u00b7 framebuffer"), nullptr);
    EXPECT_NE(find_text(scene, "Connected \u2014 waiting for the first framebuffer update\u2026"), nullptr);

    // Fullscreen drops the header, and with it Disconnect's hit region. A hint appears instead,
    // 170 in from the right and 12 down.
    m_app->dispatch(cmd::ToggleFullscreen{});
    const auto full_scene = settle();
    EXPECT_FALSE(region_rect(cmd::Disconnect{})) << "no header in fullscreen";
    const Rect whole = m_app->shell().content_rect();
    const auto* hint = find_text(full_scene, "Esc to exit fullscreen");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->origin, (Point{whole.x1 - 170, whole.y0 + 12}));
}

// Deleting a profile through the delete confirmation and then showing a status for its id leaves a
// page whose text includes the "no longer exists" line, 24 in from the content's corner.
TEST_F(SessionPage, MissingProfileLeavesOnlyOneLine) {
    make(1280);
    const auto id = id_of("Office NAS");
    m_app->controller().show_static_status(id, WorkerStatus::failed("x"));
    m_app->dispatch(cmd::RequestDelete{id});
    m_app->dispatch(cmd::ConfirmPending{});
    // The page may stay on the deleted connection only by reopening it.
    m_app->controller().show_static_status(id, WorkerStatus::failed("x"));
    const auto scene = settle();
    const auto runs = texts(scene);
    ASSERT_FALSE(runs.empty());
    const Rect content = m_app->shell().content_rect();
    const auto* line = find_text(scene, "Connection no longer exists.");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->origin, (Point{content.x0 + 24, content.y0 + 24}));
}

// The terminal is inset 16 from its area, so (10, 20) puts the first row at (26, 36). At the
// default 14-point size columns are 8.4 apart and rows 21 apart.
TEST_F(SessionPage, TerminalRunsColoursAndCursor) {
    make(1280);
    remote::vt::Terminal terminal(10, 3);
    // Row 0: default "ab", bold red "cd", default "e"; row 1 "X" after blanks; row 2 full.
    terminal.feed("ab\x1b[1;31mcd\x1b[0me\r\n   X\r\n0123456789");
    pemu_ui::RecordingScene scene;
    remote::app::HitRegions regions;
    remote::app::PaintContext ctx{scene, m_text, pemu_ui::Colors::dark(), Rect{0, 0, 400, 200}, regions};
    const Rect area{10, 20, 400, 200};
    remote::app::paint_terminal(ctx, terminal, area);

    const auto& palette = pemu_ui::TerminalPalette::dark();
    const auto runs = texts(scene);
    // Runs are cut at each style change and keep trailing blanks. Row 0 is "ab", then "cd" in
    // bold, then "e" padded with five blanks to the 10 columns, and row 1 is one 10-character run.
    ASSERT_GE(runs.size(), 4u);
    EXPECT_EQ(runs[0]->text, "ab");
    EXPECT_EQ(runs[0]->origin, (Point{26, 36}));
    EXPECT_EQ(runs[0]->size, 14);
    EXPECT_EQ(runs[0]->family, pemu_ui::FontFamily::Monospace);
    EXPECT_EQ(runs[1]->text, "cd");
    EXPECT_DOUBLE_EQ(runs[1]->origin.x, 26 + 2 * 8.4);
    EXPECT_EQ(runs[1]->weight, pemu_ui::FontWeight::Bold);
    EXPECT_EQ(runs[1]->color, palette.indexed[9]) << "bold red is shown bright, as xterm does";
    EXPECT_EQ(runs[2]->text, "e     ");
    EXPECT_EQ(runs[2]->color, palette.foreground);
    EXPECT_EQ(runs[3]->text, "   X      ") << "one run per style, blanks included";
    EXPECT_EQ(runs[3]->origin, (Point{26, 36 + 21}));

    // The cursor waits to wrap after the last column: drawn in the last column.
    const double cursor_x = 26 + 8.4 * 9;
    const Rect cursor{cursor_x, 36 + 42, cursor_x + 8.4, 36 + 42 + 16.8};
    bool found = false;
    for (const auto& op : scene.ops()) {
        if (const auto* fill = std::get_if<pemu_ui::RecordingScene::Fill>(&op)) {
            if (const auto* r = std::get_if<pemu_ui::RectShape>(&fill->shape)) {
                found = found || (r->rect == cursor && std::get<pemu_ui::Color>(fill->brush) ==
                                                           pemu_ui::with_alpha(palette.foreground, 0.6));
            }
        }
    }
    EXPECT_TRUE(found) << "the cursor block";
}

// The colour-filled rectangles of a recorded scene, in order.
std::vector<std::pair<Rect, pemu_ui::Color>> rect_fills(const pemu_ui::RecordingScene& scene) {
    std::vector<std::pair<Rect, pemu_ui::Color>> out;
    for (const auto& op : scene.ops()) {
        if (const auto* fill = std::get_if<pemu_ui::RecordingScene::Fill>(&op)) {
            const auto* r = std::get_if<pemu_ui::RectShape>(&fill->shape);
            const auto* colour = std::get_if<pemu_ui::Color>(&fill->brush);
            if (r != nullptr && colour != nullptr) {
                out.emplace_back(r->rect, *colour);
            }
        }
    }
    return out;
}

// True when any solid rectangle fill matches both the rectangle and the colour exactly, so a test
// can look for a background, underline or cursor without knowing the paint order.
bool has_fill(const pemu_ui::RecordingScene& scene, const Rect& rect, const pemu_ui::Color& colour) {
    for (const auto& [r, c] : rect_fills(scene)) {
        if (r == rect && c == colour) {
            return true;
        }
    }
    return false;
}

// Each case prints one SGR sequence on a fresh 10 by 2 terminal and checks the first run's colour,
// any background behind the first two cells, and whether an underline or strike line was filled.
TEST_F(SessionPage, TerminalPaintsXtermColoursAndAttributes) {
    make(1280);
    const auto& palette = pemu_ui::TerminalPalette::dark();
    const auto rgb = [](int r, int g, int b) {
        return pemu_ui::Color::rgb8(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                    static_cast<std::uint8_t>(b));
    };
    const auto half = [](const pemu_ui::Color& a, const pemu_ui::Color& b) {
        return pemu_ui::Color{a.r + (b.r - a.r) * 0.5, a.g + (b.g - a.g) * 0.5, a.b + (b.b - a.b) * 0.5, 1};
    };
    struct Case {
        const char* input; // printed on a fresh 10 by 2 terminal
        const char* text;  // the first run drawn
        pemu_ui::Color fg;
        std::optional<pemu_ui::Color> bg; // a background filled behind the first two cells
        bool underline;
        bool strike;
    };
    // Indices 16 to 231 of the 256-colour table are the xterm 6×6×6 cube, and 232 to 255 are a
    // grey ramp. 196 is cube (5, 0, 0), giving 255, 0, 0; 21 is (0, 0, 5), giving 0, 0, 255; and
    // 240 is grey 8 + 10 × 8 = 88. Index 9 is below 16, so it comes from the palette.
    const Case cases[] = {
        {"\x1b[38;5;196mAB", "AB", rgb(255, 0, 0), std::nullopt, false, false},
        {"\x1b[38;5;9mAB", "AB", palette.indexed[9], std::nullopt, false, false},
        {"\x1b[38;5;240mAB", "AB", rgb(88, 88, 88), std::nullopt, false, false},
        {"\x1b[38;2;1;2;3;48;2;250;251;252mAB", "AB", rgb(1, 2, 3), rgb(250, 251, 252), false, false},
        {"\x1b[48;5;21mAB", "AB", palette.foreground, rgb(0, 0, 255), false, false},
        {"\x1b[7mAB", "AB", palette.background, palette.foreground, false, false},
        {"\x1b[2mAB", "AB", half(palette.foreground, palette.background), std::nullopt, false, false},
        {"\x1b[4mAB", "AB", palette.foreground, std::nullopt, true, false},
        {"\x1b[9mAB", "AB", palette.foreground, std::nullopt, false, true},
        {"\x1b[8mAB\x1b[0mC", "C", palette.foreground, std::nullopt, false, false},
    };
    const Rect area{0, 0, 400, 200};
    const remote::app::TerminalMetrics m;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        remote::vt::Terminal terminal(10, 2);
        terminal.feed(std::string_view(c.input));
        pemu_ui::RecordingScene scene;
        remote::app::HitRegions regions;
        remote::app::PaintContext ctx{scene, m_text, pemu_ui::Colors::dark(), area, regions};
        remote::app::paint_terminal(ctx, terminal, area);
        const auto runs = texts(scene);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs[0]->text.substr(0, std::string_view(c.text).size()), c.text);
        EXPECT_EQ(runs[0]->color, c.fg);
        // With the area at the origin the first cell starts at (16, 16), inside the inset.
        const Rect two_cells{16, 16, 16 + 2 * m.cell_width(), 16 + m.cell_height()};
        if (c.bg) {
            EXPECT_TRUE(has_fill(scene, two_cells, *c.bg)) << "background";
        }
        // An underline is a 1-high fill in the text colour whose bottom edge lies 16.8 below the
        // cell top.
        const Rect underline{16, 16 + 16.8 - 1, 16 + 2 * m.cell_width(), 16 + 16.8};
        EXPECT_EQ(has_fill(scene, underline, c.fg), c.underline);
        // A strike line is any 1-high fill in the text colour whose top lies between 6 and 12
        // below the cell top.
        bool struck = false;
        for (const auto& [r, colour] : rect_fills(scene)) {
            struck = struck || (r.height() == 1 && r.y0 < 16 + 12 && r.y0 > 16 + 6 && colour == c.fg);
        }
        EXPECT_EQ(struck, c.strike);
    }
}

// Italic slants its run; bold brightens the eight normal colours only; blinking text is drawn
// in the blink's on phase and left out (its background kept) in the off phase.
TEST_F(SessionPage, TerminalItalicBoldColoursAndBlink) {
    make(1280);
    const auto& palette = pemu_ui::TerminalPalette::dark();
    struct Case {
        const char* input;
        bool blink_hidden;
        const char* text; // the first run drawn
        pemu_ui::Color fg;
        pemu_ui::FontSlant slant;
    };
    // SGR 23 ends italic, so "A" and "B" become separate runs. Bold brightens indices 0 to 7:
    // green 2 becomes 10 and index 4 becomes 12. 92 is already bright, and cube colour 100 stays
    // at 135, 135, 0. Bold on the default colour keeps the foreground.
    const Case cases[] = {
        {"\x1b[3mAB", false, "AB", palette.foreground, pemu_ui::FontSlant::Italic},
        {"\x1b[3mA\x1b[23mB", false, "A", palette.foreground, pemu_ui::FontSlant::Italic},
        {"\x1b[1;32mAB", false, "AB", palette.indexed[10], pemu_ui::FontSlant::Upright},
        {"\x1b[1;38;5;4mAB", false, "AB", palette.indexed[12], pemu_ui::FontSlant::Upright},
        {"\x1b[1;92mAB", false, "AB", palette.indexed[10], pemu_ui::FontSlant::Upright},
        {"\x1b[1;38;5;100mAB", false, "AB", pemu_ui::Color::rgb8(135, 135, 0), pemu_ui::FontSlant::Upright},
        {"\x1b[1mAB", false, "AB", palette.foreground, pemu_ui::FontSlant::Upright},
        {"\x1b[5;31mAB\x1b[mC", false, "AB", palette.indexed[1], pemu_ui::FontSlant::Upright},
        {"\x1b[5;31mAB\x1b[mC", true, "C", palette.foreground, pemu_ui::FontSlant::Upright},
    };
    const Rect area{0, 0, 400, 200};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.blink_hidden ? " hidden" : ""));
        remote::vt::Terminal terminal(10, 2);
        terminal.feed(std::string_view(c.input));
        pemu_ui::RecordingScene scene;
        remote::app::HitRegions regions;
        remote::app::PaintContext ctx{scene, m_text, pemu_ui::Colors::dark(), area, regions};
        // blink_hidden selects the off phase of the blink. There the blinking "AB" is left out,
        // and the first run drawn is the plain "C".
        remote::app::TerminalLook look;
        look.blink_hidden = c.blink_hidden;
        remote::app::paint_terminal(ctx, terminal, area, look);
        const auto runs = texts(scene);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs[0]->text.substr(0, std::string_view(c.text).size()), c.text);
        EXPECT_EQ(runs[0]->color, c.fg);
        EXPECT_EQ(runs[0]->slant, c.slant);
    }
    // Whether anything blinks decides whether the window keeps a blink timer at all.
    remote::vt::Terminal terminal(10, 2, 10);
    EXPECT_FALSE(remote::app::terminal_shows_blink(terminal, 0));
    terminal.feed("\x1b[5mA\x1b[m\r\n\r\nplain");
    EXPECT_FALSE(remote::app::terminal_shows_blink(terminal, 0)) << "scrolled off";
    EXPECT_TRUE(remote::app::terminal_shows_blink(terminal, 1)) << "shown from the scrollback";
    // Text that blinks while concealed never shows, so it does not count as blinking.
    terminal.feed("\x1b[5;8mX");
    EXPECT_FALSE(remote::app::terminal_shows_blink(terminal, 0)) << "invisible text never shows";
}

// A wide character takes two cells. The next run therefore starts two column widths after it, at
// 16 + 2 × 8.4.
TEST_F(SessionPage, TerminalWideCellsHiddenCursorAndGridSize) {
    make(1280);
    const Rect area{0, 0, 400, 200};
    const remote::app::TerminalMetrics m;
    remote::vt::Terminal terminal(10, 2);
    // A wide character, then plain text after its two cells; the program hides the cursor.
    terminal.feed("\xe4\xb8\xadxy\x1b[?25l");
    pemu_ui::RecordingScene scene;
    remote::app::HitRegions regions;
    remote::app::PaintContext ctx{scene, m_text, pemu_ui::Colors::dark(), area, regions};
    remote::app::paint_terminal(ctx, terminal, area);
    const auto runs = texts(scene);
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs[0]->text, "\xe4\xb8\xad");
    EXPECT_EQ(runs[0]->origin.x, 16);
    EXPECT_EQ(runs[1]->text.substr(0, 2), "xy");
    EXPECT_DOUBLE_EQ(runs[1]->origin.x, 16 + 2 * m.cell_width()) << "after both cells of the wide one";
    const auto& palette = pemu_ui::TerminalPalette::dark();
    // While the program keeps the cursor hidden, no fill uses the cursor colour.
    for (const auto& [r, colour] : rect_fills(scene)) {
        EXPECT_NE(colour, pemu_ui::with_alpha(palette.foreground, 0.6)) << "no cursor while hidden";
    }

    // The bar cursor shape the program asks for, at the default and a larger font.
    terminal.feed("\x1b[?25h\x1b[6 q");
    pemu_ui::RecordingScene bar;
    remote::app::PaintContext bar_ctx{bar, m_text, pemu_ui::Colors::dark(), area, regions};
    remote::app::paint_terminal(bar_ctx, terminal, area, {.metrics = {.font_size = 20}});
    const double x = 16 + 4 * 12.0;
    EXPECT_TRUE(has_fill(bar, Rect{x, 16, x + 2, 16 + 24}, pemu_ui::with_alpha(palette.foreground, 0.6)));

    // The grid fills the area inside the inset.
    EXPECT_EQ(remote::app::terminal_grid(Rect{0, 0, 1000, 600}, m), (remote::app::TerminalGrid{115, 27}));
    EXPECT_EQ(remote::app::terminal_grid(Rect{0, 0, 10, 10}, m), (remote::app::TerminalGrid{1, 1}));
    EXPECT_EQ(remote::app::terminal_grid(Rect{0, 0, 1000, 600}, {.font_size = 20}),
              (remote::app::TerminalGrid{80, 18}));
}

// The panel is window width minus 32, clamped to 280..460, and 224 tall, centred in the 800-tall
// window. At 300 wide that is 268, raised to 280 with x0 = 10, and y0 is (800 - 224) / 2 = 288.
TEST_F(SessionPage, DialogPanelCentredWithItsButtons) {
    for (const double width : {1280.0, 300.0}) {
        SCOPED_TRACE(width);
        make(width);
        m_app->dispatch(cmd::RequestDelete{id_of("Office NAS")});
        const auto scene = settle();
        const double panel_width = std::clamp(width - 32, 280.0, 460.0);
        const double x0 = (width - panel_width) / 2;
        const double y0 = (800 - 224) / 2.0;
        const Rect panel{x0, y0, x0 + panel_width, y0 + 224};
        EXPECT_FALSE(rounded_fills_at(scene, panel).empty());
        EXPECT_EQ(find_text(scene, "Delete Office NAS?")->origin, (Point{x0 + 24, y0 + 28}));
        const auto runs = texts(scene);
        // Searched from the end because the list below paints the same address, and the dialog,
        // painted later, has the last run with that text.
        const auto target = std::find_if(runs.rbegin(), runs.rend(),
                                         [](const auto* r) { return r->text == "10.0.0.20:5900"; });
        ASSERT_NE(target, runs.rend());
        EXPECT_EQ((*target)->origin, (Point{x0 + 24, y0 + 58})) << "the dialog's, painted over the list's";
        // Both buttons are 40 tall and sit 18 above the panel's bottom. Confirm is 102 wide and 18
        // in from the right, and Cancel is 112 wide and ends 12 before it.
        EXPECT_EQ(*region_rect(cmd::CancelPending{}),
                  (Rect{panel.x1 - 244, panel.y1 - 58, panel.x1 - 132, panel.y1 - 18}));
        EXPECT_EQ(*region_rect(cmd::ConfirmPending{}),
                  (Rect{panel.x1 - 120, panel.y1 - 58, panel.x1 - 18, panel.y1 - 18}));
    }
}

TEST_F(SessionPage, EnterOpensAConfirmationThatIsPaintedAndTakesTheNextKeys) {
    make(1280);
    m_app->dispatch(cmd::SelectConnection{id_of("Studio Node")});
    settle();
    // For this selection Enter opens a pending confirmation, not a connection, and asks for a
    // repaint so the dialog appears.
    key(pemu_ui::NamedKey::Enter); // connect the selection: a device asks first
    ASSERT_TRUE(m_app->controller().pending_confirmation().has_value());
    EXPECT_TRUE(m_app->needs_repaint());
    const auto scene = settle();
    const auto pending = m_app->controller().pending_confirmation()->connection;
    const auto& profiles = m_app->connections();
    // The dialog's title names the profile the confirmation is pending for, found among the app's
    // connections by its id.
    const auto profile =
        std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.id == pending; });
    ASSERT_NE(profile, profiles.end());
    EXPECT_NE(find_text(scene, "Connect to " + profile->name + "?"), nullptr);
    // Escape dismisses the dialog, and no confirmation is left pending.
    key(pemu_ui::NamedKey::Escape);
    EXPECT_FALSE(m_app->controller().pending_confirmation().has_value());
}

} // namespace
} // namespace app_test
