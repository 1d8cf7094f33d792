// Input from the window reaching live sessions on real peers: clicks on the painted VNC
// picture move Xvnc's pointer, keys typed into the window run in an sshd shell, and clicks on
// a device's picture arrive at the loopback device where they were aimed.

#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "ControllerFixture.h"
#include "fixtures/Sshd.h"
#include "fixtures/Xvnc.h"
#include "platform/relay/LoopbackDevice.h"
#include "platform/relay/RelayPump.h"
#include "platform/ui/CairoScene.h"
#include "platform/ui/RecordingScene.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/Theme.h"
#include "ssh/HostKeyFingerprint.h"
#include "support/png/RgbaPng.h"
#include "vt/TerminalDump.h"

namespace app_test {
namespace {

using pemu_ui::Point;
using remote::actions::AuthMethod;
using remote::actions::ConnectionKind;
using Kind = support::WorkerStatus::Kind;

class SessionInput : public ControllerFixture {
  public:
    void show(double width = 1280, double height = 800) { m_app->apply_layout({0, 0, width, height}, 1.0); }
    void paint() {
        pemu_ui::RecordingScene scene;
        m_app->tick(std::chrono::steady_clock::now());
        m_app->paint(scene, m_text);
        m_app->clear_repaint();
    }
    /// Paints until a remote picture has been drawn (bounded).
    bool paint_until_picture() {
        return test_support::wait_until(
            [&] {
                paint();
                return m_app->window_state().picture_drawn.has_value();
            },
            std::chrono::seconds(20));
    }
    /// The window point over the centre of remote pixel (x, y) of a `width` by `height` picture.
    [[nodiscard]] Point view_point(int x, int y, int width, int height) const {
        const auto& d = *m_app->window_state().picture_drawn;
        return Point{d.x0 + (x + 0.5) * d.width() / width, d.y0 + (y + 0.5) * d.height() / height};
    }
    void move(Point at) { m_app->handle_event(pemu_ui::PointerMoved{at}); }
    void button(Point at, pemu_ui::ButtonState state) {
        pemu_ui::PointerButtonEvent event;
        event.position = at;
        event.state = state;
        m_app->handle_event(event);
    }
    /// With REMOTE_TEST_SCREENSHOTS naming a folder, paints the window there as a PNG (the
    /// README's pictures of live sessions come from real peers this way).
    void save_screenshot(const std::string& name, int width = 1280, int height = 800) {
        const char* folder = std::getenv("REMOTE_TEST_SCREENSHOTS");
        if (folder == nullptr || *folder == '\0') {
            return;
        }
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(surface);
        pemu_ui::ImageCache images;
        {
            pemu_ui::CairoScene scene(cr, 1.0, m_text, images);
            m_app->paint(scene, m_text);
        }
        cairo_destroy(cr);
        EXPECT_TRUE(support::png::write_surface_png(surface, std::string(folder) + "/" + name).has_value());
        cairo_surface_destroy(surface);
    }
    void type(const std::string& text) {
        for (char c : text) {
            pemu_ui::KeyEvent event;
            event.key = pemu_ui::LogicalKey::of(std::string(1, c));
            event.text = std::string(1, c);
            m_app->handle_event(event);
        }
    }

    pemu_ui::TextRenderer m_text;
    ScopedEnv m_live{"REMOTE_LIVE_SESSIONS", "1"};
};

/// Where Xvnc's pointer is, read with xdotool on its display.
std::optional<std::pair<int, int>> xvnc_pointer(const test_support::XvncServer& server) {
    std::string output;
    const int status = test_support::run_command(
        {"env", "DISPLAY=" + server.display(), "xdotool", "getmouselocation", "--shell"}, &output,
        std::chrono::seconds(10));
    if (status != 0) {
        return std::nullopt;
    }
    std::optional<int> x;
    std::optional<int> y;
    for (std::size_t at = 0; at < output.size();) {
        const auto end = output.find('\n', at);
        const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.starts_with("X=")) {
            x = std::stoi(line.substr(2));
        } else if (line.starts_with("Y=")) {
            y = std::stoi(line.substr(2));
        }
        at = end == std::string::npos ? output.size() : end + 1;
    }
    return x && y ? std::optional<std::pair<int, int>>({*x, *y}) : std::nullopt;
}

TEST_F(SessionInput, ClicksOnTheVncPictureMoveTheServersPointer) {
    std::string why;
    auto server = test_support::XvncServer::start({.width = 320, .height = 240, .password = ""}, &why);
    ASSERT_TRUE(server) << why;
    auto vnc = profile(ConnectionKind::Vnc, "127.0.0.1", server->port());
    make_app({vnc});
    show();
    controller().start_connection(vnc.id);
    ASSERT_EQ(wait_settled().kind, Kind::Connected);
    ASSERT_TRUE(paint_until_picture());
    // The painted picture carries the server's colours, in the window's own format (blue,
    // green, red, alpha in memory).
    ASSERT_TRUE(server->set_root_colour("#2050a0"));
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            paint();
            const auto& image = m_app->window_state().remote_image;
            const std::uint8_t* centre = image->rgba + (static_cast<std::size_t>(120) * 320 + 160) * 4;
            return image->layout == pemu_ui::PixelLayout::Native && centre[0] == 0xa0 && centre[1] == 0x50 &&
                   centre[2] == 0x20;
        },
        std::chrono::seconds(10)));
    save_screenshot("session-vnc-live.png");

    struct Case {
        const char* what;
        bool scale_to_fit;
        int x;
        int y;
    };
    constexpr Case kCases[] = {{"scaled to fit", true, 100, 50}, {"at 1:1", false, 17, 203}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (m_app->window_state().scale_to_fit != c.scale_to_fit) {
            m_app->dispatch(remote::app::cmd::ToggleScaleMode{});
        }
        paint();
        const Point at = view_point(c.x, c.y, 320, 240);
        move(at);
        button(at, pemu_ui::ButtonState::Pressed);
        button(at, pemu_ui::ButtonState::Released);
        EXPECT_TRUE(test_support::wait_until(
            [&] {
                return xvnc_pointer(*server) == std::pair{c.x, c.y};
            },
            std::chrono::seconds(10)))
            << "the server's pointer is not at the clicked pixel";
    }

    // A drag that leaves the picture keeps the pointer: the move lands on the edge and the
    // release still arrives, after which moves outside go nowhere.
    const Point inside = view_point(10, 10, 320, 240);
    move(inside);
    button(inside, pemu_ui::ButtonState::Pressed);
    move(Point{2000, inside.y});
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            return xvnc_pointer(*server) == std::pair{319, 10};
        },
        std::chrono::seconds(10)));
    button(Point{2000, inside.y}, pemu_ui::ButtonState::Released);
    EXPECT_EQ(m_app->window_state().picture_buttons, 0);
    move(Point{2000, inside.y + 20});
    paint();
    EXPECT_EQ(xvnc_pointer(*server), (std::pair{319, 10}));
    controller().disconnect();
}

class SessionInputSsh : public SessionInput {
  public:
    void SetUp() override {
        m_key = m_temp.file("client_ed25519");
        ASSERT_TRUE(test_support::make_ssh_key(m_key, "ed25519"));
        m_key_env = std::make_unique<ScopedEnv>("REMOTE_SSH_KEY", m_key.c_str());
        std::string why_not;
        m_sshd = test_support::Sshd::start(m_temp.path(), {}, &why_not);
        ASSERT_NE(m_sshd, nullptr) << "sshd could not start: " << why_not;
        m_sshd->authorize(m_key + ".pub");
    }
    /// The shell waits at its prompt ("$ " or "# ") on the cursor's row.
    [[nodiscard]] bool at_prompt() {
        const auto& terminal = std::get<remote::ssh::SshSession>(controller().slot()).terminal();
        std::string line = remote::vt::terminal_line(terminal, terminal.cursor().y);
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        return !line.empty() && (line.back() == '$' || line.back() == '#');
    }
    /// Waits, draining and painting, until the prompt is back (bounded).
    bool wait_for_prompt() {
        return test_support::wait_until(
            [&] {
                m_app->tick(std::chrono::steady_clock::now());
                paint();
                return at_prompt();
            },
            std::chrono::seconds(20));
    }

    std::string m_key;
    std::unique_ptr<ScopedEnv> m_key_env;
    std::unique_ptr<test_support::Sshd> m_sshd;
};

TEST_F(SessionInputSsh, KeysTypedIntoTheWindowRunInTheShellAndAnIdleSessionPaintsNothing) {
    auto ssh = profile(ConnectionKind::Ssh, "127.0.0.1", m_sshd->port());
    ssh.auth = AuthMethod::PublicKey;
    ssh.user = test_support::current_user_name();
    make_app({ssh});
    show();
    controller().start_connection(ssh.id);
    paint(); // the Connecting card
    ASSERT_EQ(wait_settled().kind, Kind::Failed) << "an unknown key stops the first attempt";
    // The window's own polling notices the final status and the key waiting for trust, so the
    // card with "Trust key" is painted without any input.
    EXPECT_TRUE(m_app->wants_polling());
    m_app->tick(std::chrono::steady_clock::now());
    EXPECT_TRUE(m_app->needs_repaint());
    paint();
    EXPECT_FALSE(m_app->wants_polling()) << "nothing more can change";
    controller().request_trust_host_key(ssh.id);
    controller().confirm_pending();
    ASSERT_EQ(wait_settled().kind, Kind::Connected) << status()->message;

    // The prompt arrives, then the output stops: polling finds nothing new to paint.
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            m_app->tick(std::chrono::steady_clock::now());
            const bool quiet = !m_app->needs_repaint();
            paint();
            return quiet && std::get<remote::ssh::SshSession>(controller().slot()).bytes_drained() > 0;
        },
        std::chrono::seconds(20)));
    for (int i = 0; i < 5; ++i) {
        m_app->tick(std::chrono::steady_clock::now());
    }
    EXPECT_TRUE(m_app->wants_polling());
    EXPECT_FALSE(m_app->wants_another_frame());

    type("echo typed-$((40+2))");
    pemu_ui::KeyEvent enter;
    enter.key = pemu_ui::LogicalKey::of(pemu_ui::NamedKey::Enter);
    m_app->handle_event(enter);
    bool output_asked_for_paint = false;
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            m_app->tick(std::chrono::steady_clock::now()); // the window's own polling drains the output
            output_asked_for_paint = output_asked_for_paint || m_app->needs_repaint();
            paint();
            return screen_contains("typed-42");
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(output_asked_for_paint) << "new output asks for a paint";
    save_screenshot("session-ssh-live.png");

    // Automation reads the same grid the window paints, which is as large as the window allows.
    const auto size = m_app->shell().terminal_size();
    ASSERT_TRUE(size.has_value());
    EXPECT_GT(size->cols, 80);
    const auto grid = m_app->inspect("terminal");
    ASSERT_TRUE(grid.has_value());
    EXPECT_NE(grid->find("\"typed-42\""), std::string::npos);
    EXPECT_EQ(grid->find(fmt::format("{{\"cols\":{},\"rows\":{}", size->cols, size->rows)), 0u)
        << grid->substr(0, 40);
    EXPECT_FALSE(m_app->inspect("screen").has_value());

    const auto wait_screen = [&](const std::string& text) {
        return test_support::wait_until(
            [&] {
                m_app->tick(std::chrono::steady_clock::now());
                paint();
                return screen_contains(text);
            },
            std::chrono::seconds(20));
    };
    const auto press = [&](pemu_ui::LogicalKey key, pemu_ui::Modifiers modifiers) {
        pemu_ui::KeyEvent event;
        event.key = std::move(key);
        event.modifiers = modifiers;
        return m_app->handle_event(event);
    };
    // Ctrl+W erases a word in the shell instead of disconnecting.
    type("echo alpha beta");
    EXPECT_TRUE(press(pemu_ui::LogicalKey::of(std::string("w")), {.control = true}));
    type("gamma");
    m_app->handle_event(enter);
    EXPECT_TRUE(wait_screen("alpha gamma")) << "Ctrl+W reached the shell\n"
                                            << m_app->inspect("terminal").value_or("");
    EXPECT_TRUE(std::holds_alternative<remote::ssh::SshSession>(controller().slot())) << "still connected";
    // Arrows follow the program's cursor mode.
    type("printf '\\033[?1h'; cat -v");
    m_app->handle_event(enter);
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            m_app->tick(std::chrono::steady_clock::now());
            return std::get<remote::ssh::SshSession>(controller().slot())
                .terminal()
                .modes()
                .application_cursor;
        },
        std::chrono::seconds(20)));
    press(pemu_ui::LogicalKey::of(pemu_ui::NamedKey::ArrowUp), {});
    m_app->handle_event(enter);
    EXPECT_TRUE(wait_screen("^[OA")) << "application cursor keys";
    press(pemu_ui::LogicalKey::of(std::string("c")), {.control = true});
    // The interrupt flushes the terminal's pending input: type only once the prompt is back.
    ASSERT_TRUE(wait_for_prompt());

    // Shift+PgUp, Shift+PgDn and the wheel move through the scrollback; new output comes back.
    type("seq 1000 1200");
    m_app->handle_event(enter);
    EXPECT_TRUE(wait_screen("1199")); // not in the typed command
    const auto& shown = std::get<remote::ssh::SshSession>(controller().slot()).terminal();
    // Quiet first, or the prompt arriving late would snap the view back during the checks.
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            m_app->tick(std::chrono::steady_clock::now());
            const bool quiet = !m_app->needs_repaint();
            paint();
            return quiet;
        },
        std::chrono::seconds(20)));
    ASSERT_GT(shown.scrollback_size(), 100u);
    std::string newest_old_line; // the scrollback line just above the screen, as the view paints it
    for (const auto& cell : shown.scrollback_line(0)) {
        newest_old_line += static_cast<char>(cell.ch);
    }
    const std::size_t page = shown.rows() - 1u;
    EXPECT_TRUE(press(pemu_ui::LogicalKey::of(pemu_ui::NamedKey::PageUp), {.shift = true}));
    EXPECT_EQ(m_app->window_state().terminal_scroll, page)
        << shown.scrollback_size() << " alt " << shown.alternate_screen();
    {
        pemu_ui::RecordingScene scene;
        m_app->paint(scene, m_text);
        bool older = false;
        for (const auto& run : scene.texts()) {
            older = older || (run.text.starts_with(newest_old_line) && run.origin.y > 48 + 16 + 21 * 31);
        }
        EXPECT_TRUE(older) << "a line from the scrollback is painted";
    }
    pemu_ui::WheelEvent wheel;
    wheel.dy = 1;
    m_app->handle_event(wheel);
    EXPECT_EQ(m_app->window_state().terminal_scroll, page - 3) << "the wheel scrolls towards the newest line";
    EXPECT_TRUE(press(pemu_ui::LogicalKey::of(pemu_ui::NamedKey::PageDown), {.shift = true}));
    EXPECT_EQ(m_app->window_state().terminal_scroll, 0u);
    wheel.dy = -2;
    m_app->handle_event(wheel);
    EXPECT_EQ(m_app->window_state().terminal_scroll, 6u);
    type("echo snap");
    m_app->handle_event(enter);
    EXPECT_EQ(m_app->window_state().terminal_scroll, 0u) << "typing shows the screen";
    // A full-screen program's alternate screen has no scrollback, and leaving it brings the
    // prompt's screen back.
    EXPECT_TRUE(wait_screen("snap"));
    type("printf '\\033[?1049h\\033[2Jin-alt'; read x; printf '\\033[?1049l'");
    m_app->handle_event(enter);
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            m_app->tick(std::chrono::steady_clock::now());
            return shown.alternate_screen() && screen_contains("in-alt");
        },
        std::chrono::seconds(20)));
    EXPECT_FALSE(screen_contains("snap"));
    EXPECT_TRUE(press(pemu_ui::LogicalKey::of(pemu_ui::NamedKey::PageUp), {.shift = true}));
    EXPECT_EQ(m_app->window_state().terminal_scroll, 0u);
    m_app->handle_event(enter);
    EXPECT_TRUE(wait_screen("snap")) << "the prompt's screen is back";
    EXPECT_FALSE(shown.alternate_screen());

    // The program's title shows in the header; its bell flashes the terminal until the first
    // poll after the flash's time.
    type("printf '\\033]2;title-%s\\007' $((6*7)); sleep 0.2; printf '\\a'");
    m_app->handle_event(enter);
    auto when = std::chrono::steady_clock::now();
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            when = std::chrono::steady_clock::now();
            m_app->tick(when);
            return m_app->window_state().bell_flash_until.has_value();
        },
        std::chrono::seconds(20)));
    {
        pemu_ui::RecordingScene scene;
        m_app->paint(scene, m_text);
        bool title_shown = false;
        for (const auto& run : scene.texts()) {
            title_shown = title_shown || run.text == "title-42";
        }
        EXPECT_TRUE(title_shown);
        bool flashed = false;
        for (const auto& op : scene.ops()) {
            if (const auto* fill = std::get_if<pemu_ui::RecordingScene::Fill>(&op)) {
                const auto* colour = std::get_if<pemu_ui::Color>(&fill->brush);
                flashed = flashed ||
                          (colour != nullptr &&
                           *colour == pemu_ui::with_alpha(pemu_ui::TerminalPalette::dark().foreground, 0.18));
            }
        }
        EXPECT_TRUE(flashed);
    }
    m_app->clear_repaint();
    m_app->tick(when + std::chrono::milliseconds(100));
    EXPECT_TRUE(m_app->window_state().bell_flash_until.has_value()) << "still flashing";
    m_app->tick(when + std::chrono::milliseconds(200));
    EXPECT_FALSE(m_app->window_state().bell_flash_until.has_value());
    EXPECT_TRUE(m_app->needs_repaint()) << "the frame that ends the flash";
    paint();

    // The PTY was opened at that size, and a narrower window tells the server its new size.
    const auto server_size = [&](const remote::ssh::WindowSize& expected) {
        type("clear; stty size");
        m_app->handle_event(enter);
        const std::string line = fmt::format("{} {}", expected.rows, expected.cols);
        return test_support::wait_until(
            [&] {
                m_app->tick(std::chrono::steady_clock::now());
                paint();
                return screen_contains(line);
            },
            std::chrono::seconds(20));
    };
    EXPECT_TRUE(server_size(*size));
    show(700, 800);
    paint();
    const auto narrow = m_app->shell().terminal_size();
    ASSERT_TRUE(narrow.has_value());
    EXPECT_LT(narrow->cols, size->cols);
    EXPECT_EQ(std::get<remote::ssh::SshSession>(controller().slot()).terminal().cols(), narrow->cols)
        << "the terminal follows at once";
    // The window-change goes out once the size has held still, on the window's own polling.
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            m_app->tick(std::chrono::steady_clock::now());
            return !std::get<remote::ssh::SshSession>(controller().slot()).window_change_due().has_value();
        },
        std::chrono::seconds(5)));
    EXPECT_TRUE(server_size(*narrow));
    // A larger font leaves room for fewer cells, and the terminal follows.
    EXPECT_TRUE(press(pemu_ui::LogicalKey::of(std::string("=")), {.control = true}));
    EXPECT_EQ(m_app->window_state().terminal_font_size, 15);
    paint();
    const auto larger = m_app->shell().terminal_size();
    ASSERT_TRUE(larger.has_value());
    EXPECT_LT(larger->cols, narrow->cols);
    EXPECT_EQ(std::get<remote::ssh::SshSession>(controller().slot()).terminal().cols(), larger->cols);
    save_screenshot("session-ssh-live-700.png", 700, 800);
    controller().disconnect();
}

// The pointer over the terminal in a real shell: reports reach a program that asked for them,
// Shift overrides them, and selected text goes through the clipboards back into the shell.
TEST_F(SessionInputSsh, PointerReportsSelectionCopyAndPasteReachTheShell) {
    auto ssh = profile(ConnectionKind::Ssh, "127.0.0.1", m_sshd->port());
    ssh.auth = AuthMethod::PublicKey;
    ssh.user = test_support::current_user_name();
    make_app({ssh});
    show();
    controller().start_connection(ssh.id);
    ASSERT_EQ(wait_settled().kind, Kind::Failed) << "an unknown key stops the first attempt";
    controller().request_trust_host_key(ssh.id);
    controller().confirm_pending();
    ASSERT_EQ(wait_settled().kind, Kind::Connected) << status()->message;
    const auto& shown = std::get<remote::ssh::SshSession>(controller().slot()).terminal();
    const auto wait_until = [&](const std::function<bool()>& ready) {
        return test_support::wait_until(
            [&] {
                m_app->tick(std::chrono::steady_clock::now());
                paint();
                return ready();
            },
            std::chrono::seconds(20));
    };
    const auto wait_screen = [&](const std::string& text) {
        return wait_until([&] { return screen_contains(text); });
    };
    ASSERT_TRUE(wait_for_prompt()) << "the shell's prompt";
    ASSERT_TRUE(m_app->window_state().terminal_area.has_value());

    // The left half of cell (col, row) as the window paints it.
    const auto cell = [&](std::uint32_t col, std::uint32_t row) {
        const auto& area = *m_app->window_state().terminal_area;
        return Point{area.x0 + 16 + (col + 0.25) * 8.4, area.y0 + 16 + (row + 0.5) * 21};
    };
    const auto click = [&](Point at, pemu_ui::PointerButton which, pemu_ui::Modifiers modifiers = {},
                           std::uint8_t clicks = 1) {
        pemu_ui::PointerButtonEvent event;
        event.position = at;
        event.button = which;
        event.modifiers = modifiers;
        event.clicks = clicks;
        m_app->handle_event(event);
        event.state = pemu_ui::ButtonState::Released;
        m_app->handle_event(event);
    };
    const auto press = [&](pemu_ui::LogicalKey key, pemu_ui::Modifiers modifiers) {
        pemu_ui::KeyEvent event;
        event.key = std::move(key);
        event.modifiers = modifiers;
        return m_app->handle_event(event);
    };
    pemu_ui::KeyEvent enter;
    enter.key = pemu_ui::LogicalKey::of(pemu_ui::NamedKey::Enter);

    // A program that asked for SGR reports gets them; the tty echoes them as cat -v shows.
    type("printf '\\033[?1002h\\033[?1006h'; cat -v");
    m_app->handle_event(enter);
    ASSERT_TRUE(wait_until([&] { return shown.modes().mouse == remote::vt::MouseTracking::ButtonMotion; }));
    click(cell(4, 2), pemu_ui::PointerButton::Primary);
    EXPECT_TRUE(wait_screen("^[[<0;5;3M^[[<0;5;3m")) << m_app->inspect("terminal").value_or("");
    {
        // A drag reports the held button's motion once per cell.
        pemu_ui::PointerButtonEvent down;
        down.position = cell(1, 1);
        m_app->handle_event(down);
        move(cell(2, 1));
        move(Point{cell(2, 1).x + 2, cell(2, 1).y}); // the same cell: nothing more to report
        down.position = cell(2, 1);
        down.state = pemu_ui::ButtonState::Released;
        m_app->handle_event(down);
    }
    EXPECT_TRUE(wait_screen("^[[<0;2;2M^[[<32;3;2M^[[<0;3;2m")) << m_app->inspect("terminal").value_or("");
    // Shift keeps the pointer for the window: this click selects nothing and is not reported.
    click(cell(6, 2), pemu_ui::PointerButton::Primary, {.shift = true});
    pemu_ui::WheelEvent wheel;
    wheel.dy = -1;
    wheel.position = cell(1, 1);
    wheel.modifiers = {.control = true};
    m_app->handle_event(wheel);
    EXPECT_TRUE(wait_screen("^[[<80;2;2M")) << "Control+wheel up";
    EXPECT_FALSE(screen_contains(";7;3")) << "Shift+click reached the program";
    EXPECT_EQ(m_app->window_state().terminal_scroll, 0u);
    press(pemu_ui::LogicalKey::of(std::string("c")), {.control = true});
    // The interrupt flushes the terminal's pending input: type only once the prompt is back.
    ASSERT_TRUE(wait_for_prompt());
    type("printf '\\033[?1002l\\033[?1006l'; clear");
    m_app->handle_event(enter);
    ASSERT_TRUE(wait_until([&] { return shown.modes().mouse == remote::vt::MouseTracking::None; }));

    // A double click selects the word the shell printed; Ctrl+Shift+C copies it, and selecting
    // alone offers it as the primary selection.
    type("echo sel-$((6*7))");
    m_app->handle_event(enter);
    ASSERT_TRUE(wait_screen("sel-42"));
    ASSERT_TRUE(wait_for_prompt()) << "the next prompt";
    std::uint32_t row = 0;
    while (row < shown.rows() && remote::vt::terminal_line(shown, row) != "sel-42") {
        ++row;
    }
    ASSERT_LT(row, shown.rows());
    click(cell(2, row), pemu_ui::PointerButton::Primary, {}, 2);
    EXPECT_EQ(m_app->window_state().terminal_selection.text(shown), "sel-42");
    EXPECT_EQ(m_app->clipboard().primary_text(), "sel-42");
    EXPECT_EQ(m_app->clipboard().text(), "");
    EXPECT_TRUE(press(pemu_ui::LogicalKey::of(std::string("C")), {.control = true, .shift = true}));
    EXPECT_EQ(m_app->clipboard().text(), "sel-42");
    {
        pemu_ui::RecordingScene scene;
        m_app->paint(scene, m_text);
        bool highlighted = false;
        for (const auto& op : scene.ops()) {
            if (const auto* fill = std::get_if<pemu_ui::RecordingScene::Fill>(&op)) {
                const auto* colour = std::get_if<pemu_ui::Color>(&fill->brush);
                highlighted =
                    highlighted ||
                    (colour != nullptr &&
                     *colour == pemu_ui::with_alpha(pemu_ui::TerminalPalette::dark().foreground, 0.35));
            }
        }
        EXPECT_TRUE(highlighted) << "the selection is painted";
    }
    save_screenshot("session-ssh-selection.png");
    // Ctrl+Shift+V pastes the clipboard at the prompt.
    type("echo pasted-");
    EXPECT_TRUE(press(pemu_ui::LogicalKey::of(std::string("V")), {.control = true, .shift = true}));
    m_app->handle_event(enter);
    EXPECT_TRUE(wait_screen("pasted-sel-42")) << m_app->inspect("terminal").value_or("");

    // The middle button pastes the primary selection; a program that asked for bracketed paste
    // gets the marks around it and never the end mark hidden inside it.
    m_app->clipboard().set_primary_text("a\x1b[201~b\nc");
    type("clear; printf '\\033[?2004h'; cat -v");
    m_app->handle_event(enter);
    ASSERT_TRUE(
        wait_until([&] { return shown.modes().bracketed_paste && !screen_contains("pasted-sel-42"); }));
    click(cell(10, 10), pemu_ui::PointerButton::Middle);
    EXPECT_TRUE(wait_screen("^[[200~ab")) << m_app->inspect("terminal").value_or("");
    EXPECT_TRUE(wait_screen("c^[[201~")) << m_app->inspect("terminal").value_or("");
    press(pemu_ui::LogicalKey::of(std::string("c")), {.control = true});
    controller().disconnect();
}

TEST_F(SessionInput, ClicksOnADevicePictureArriveWhereTheyWereAimed) {
    pemu_ui::relay::LoopbackDevice device;
    auto pemu = profile(ConnectionKind::Pemu, pemu_ui::relay::LoopbackDevice::endpoint().to_string(), 0);
    make_app({pemu});
    show();
    controller().start_connection(pemu.id);
    auto pump = [&] {
        pemu_ui::relay::pump_relay(
            *m_app->request_endpoint(), device,
            [&](pemu_ui::relay::DeviceEvent&& event) { m_app->device_event(std::move(event)); });
    };
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            pump();
            paint();
            return m_app->window_state().picture_drawn.has_value();
        },
        std::chrono::seconds(20)));

    const Point at = view_point(320, 100, 640, 400);
    move(at);
    button(at, pemu_ui::ButtonState::Pressed);
    button(at, pemu_ui::ButtonState::Released);
    pump();
    using Input = pemu_ui::relay::DeviceInput;
    const auto inputs = device.received_inputs();
    ASSERT_EQ(inputs.size(), 4u);
    EXPECT_EQ(inputs[0].input.kind, Input::Kind::Motion);
    EXPECT_NEAR(inputs[0].input.x, 320.5, 0.01);
    EXPECT_NEAR(inputs[0].input.y, 100.5, 0.01);
    EXPECT_EQ(inputs[1].input.kind, Input::Kind::PressHint);
    EXPECT_EQ(inputs[2].input, Input::button(true, 272));
    EXPECT_EQ(inputs[3].input, Input::button(false, 272));
    controller().disconnect();
    pump();
}

} // namespace
} // namespace app_test
