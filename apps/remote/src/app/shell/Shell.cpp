/*
 * Lays out the window around the pages, paints each frame, polls the live session and routes every
 * input event. apply_layout stores the bounds and drives the navigation flap. paint clears the hit
 * regions, and each page and the chrome add their regions again, so clicks and tooltips between
 * frames act on the last painted layout. poll_session drains the session worker on every page, but
 * marks the window dirty only on the Session page. Input goes first to the session pointer or
 * terminal when session_takes_pointer allows it, then to keyboard bindings or hit regions, whose
 * commands go to the dispatcher. The window's shared state lives in WindowState, and every repaint
 * request is collected in its dirty flag.
 */
#include "app/shell/Shell.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "actions/ConnectionOrder.h"
#include "app/pages/DialogPage.h"
#include "app/pages/FormPage.h"
#include "app/pages/ListPage.h"
#include "app/pages/ListRows.h"
#include "app/pages/SessionPage.h"
#include "app/pages/TerminalView.h"
#include "platform/ui/ShellChrome.h"
#include "platform/ui/Surfaces.h"
#include "platform/ui/Theme.h"
#include "rfb/VncInput.h"
#include "support/Overloaded.h"

namespace remote::app {

using pemu_ui::Rect;

namespace {

// The toggle is a 40 px square placed 12 px in from the window's top-left corner, for example
// (12,12)-(52,52) when the bounds start at the origin.
constexpr double kToggleInset = 12;
constexpr double kToggleSize = 40;
constexpr double kGlyphSize = 22;
// paint_toast uses this cap, so the toast is never wider than 520 px and keeps 16 px free on each
// side in narrower windows.
constexpr double kToastMaxWidth = 520;
constexpr double kToastTintAlpha = 0.18;
constexpr double kItemRadius = 10;
// Hovering a rail item that is not active tints it with the panel colour lifted by this amount at
// low alpha.
constexpr double kHoverLift = 0.5;
constexpr double kHoverTintAlpha = 0.12;

// Gives the signed gap in seconds. paint clamps it, so a 0.35 s pause between frames moves
// animations by only kMaxFrameStep (0.1 s).
double seconds_between(WindowState::Clock::time_point from, WindowState::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

// Every dependency is held by reference, so the objects passed in must outlive the shell. The
// session pointer and the terminal input share the same window state and controller.
Shell::Shell(WindowState& state, FormState& form, TextFields& fields, CommandDispatcher& dispatcher,
             SessionController& controller, const doc::ConnectionMirror& mirror,
             const std::vector<DiscoveredDevice>& devices, pemu_ui::relay::RequestEndpoint& device_requests)
    : m_state(state), m_form(form), m_fields(fields), m_dispatcher(dispatcher), m_controller(controller),
      m_mirror(mirror), m_devices(devices), m_device_requests(device_requests),
      m_session_pointer(state, controller, device_requests), m_terminal(state, controller) {}

// Built anew on each call from the shell's current state, form, profiles, devices and controller.
AppView Shell::app_view() const {
    return AppView{m_state, m_form, m_mirror.profiles(), m_devices, m_controller};
}

// The fullscreen flag counts only on the Session page. On other pages the rail and toggle still
// show even while the flag is set.
bool Shell::fullscreen_session() const {
    return m_state.fullscreen && m_state.on_page(ViewMode::Page::Session);
}

// ---- Layout ---------------------------------------------------------------------------------

void Shell::apply_layout(const Rect& bounds) {
    // Only a real change of bounds marks the window dirty, so repeated layouts at the same size
    // cause no repaint.
    if (bounds != m_state.bounds) {
        m_state.bounds = bounds;
        m_state.dirty = true;
    }
    m_state.narrow = bounds.width() < WindowState::kNarrowWidth;
    const double before = m_state.flap.position();
    // A pending flap request is used by exactly one layout and then dropped. The window repaints
    // if the rail moved or has not yet reached its rest position.
    m_state.flap.apply_layout(m_state.narrow, m_state.pending_flap_request);
    m_state.pending_flap_request.reset();
    mark_if(m_state.flap.position() != before || !m_state.flap.settled(m_state.narrow));
    // The size comes from the new bounds, so the controller already holds it when the next session
    // starts.
    m_controller.set_terminal_size(terminal_size());
}

void Shell::set_reduced_motion(bool reduced) {
    // Turning reduced motion on snaps a moving rail to where it was going and needs a repaint.
    // Turning it off moves nothing, so it only records the flag.
    if (reduced && !m_state.reduced_motion) {
        m_state.flap.snap(m_state.narrow);
        m_state.dirty = true;
    }
    m_state.reduced_motion = reduced;
}

Rect Shell::content_rect() const {
    const auto& b = m_state.bounds;
    // Outside fullscreen and narrow mode, the content follows the rail's reveal; with bounds
    // starting at x 0, a reveal of 0.5 puts the content at x 32.
    double x0 = b.x0 + kRailWidth * m_state.flap.reveal();
    if (fullscreen_session()) {
        x0 = b.x0;
    } else if (m_state.narrow) {
        // Narrow mode always keeps a full rail-width gutter for the toggle, whatever the reveal;
        // the open rail is drawn over the content with a scrim instead of pushing it aside.
        x0 = b.x0 + kRailWidth;
    }
    return Rect{x0, b.y0, b.x1, b.y1};
}

Rect Shell::toggle_rect() const {
    const auto& b = m_state.bounds;
    return Rect{b.x0 + kToggleInset, b.y0 + kToggleInset, b.x0 + kToggleInset + kToggleSize,
                b.y0 + kToggleInset + kToggleSize};
}

Rect Shell::rail_rect() const {
    const auto& b = m_state.bounds;
    // The rail slides in from off the left edge: slide 0 puts x0 at b.x0 - 64 (hidden), 0.25 at
    // b.x0 - 48, and 1 at b.x0.
    const double x0 = b.x0 - (1.0 - m_state.flap.slide()) * kRailWidth;
    return Rect{x0, b.y0, x0 + kRailWidth, b.y1};
}

bool Shell::wants_another_frame() const {
    // Under reduced motion the rail snaps instead of animating, so an unsettled flap asks for
    // frames only when motion is allowed. A tooltip waiting for its delay also asks for frames.
    if (!m_state.reduced_motion && !m_state.flap.settled(m_state.narrow)) {
        return true;
    }
    return m_tooltip.pending();
}

namespace {

/// A slot whose worker may still change what the page shows.
bool has_worker(const SessionSlot& slot) {
    // Only these three kinds of session can change on their own; any other content of the slot is
    // treated as static.
    return std::holds_alternative<ssh::SshSession>(slot) || std::holds_alternative<rfb::VncSession>(slot) ||
           std::holds_alternative<device::DeviceSession>(slot);
}

} // namespace

Shell::SeenStatus Shell::current_status() const {
    // host_key stays empty unless there is a session connection with a host-key check, so a check
    // that appears or goes away counts as a change too.
    SeenStatus seen{m_controller.session_status(), std::nullopt};
    if (m_controller.session_connection()) {
        if (auto check = m_controller.host_key_check(*m_controller.session_connection())) {
            seen.host_key = check->kind;
        }
    }
    return seen;
}

bool Shell::wants_polling() const {
    // A fixed status shown for review never changes; a finished session changes once more, to
    // its final status, and that change must be seen before the polling stops.
    if (!has_worker(m_controller.slot())) {
        return false;
    }
    const auto status = m_controller.session_status();
    // m_seen changes only in poll_session. A finished session therefore keeps polling true until
    // one poll has recorded its final status.
    return (status && status->is_live()) || current_status() != m_seen;
}

std::optional<ssh::WindowSize> Shell::terminal_size() const {
    // An empty window, as before the first layout, has no grid.
    if (m_state.bounds.width() <= 0 || m_state.bounds.height() <= 0) {
        return std::nullopt;
    }
    // The grid fills the live view area of the current content rect, which is fullscreen-aware, at
    // the current terminal font size.
    const auto grid = terminal_grid(live_view_area(content_rect(), m_state.fullscreen),
                                    TerminalMetrics{.font_size = m_state.terminal_font_size});
    return ssh::WindowSize{grid.cols, grid.rows};
}

void Shell::sync_terminal_size(Clock::time_point now) {
    const auto size = terminal_size();
    // The controller gets the size even when no SSH session runs, including an empty size.
    m_controller.set_terminal_size(size);
    auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot());
    if (ssh == nullptr) {
        return;
    }
    if (size) {
        // The grid before and after resize is compared so the window repaints only when the
        // terminal really changed shape.
        const auto before = std::pair(ssh->terminal().cols(), ssh->terminal().rows());
        // A size the terminal refuses keeps the grid it has.
        (void)ssh->resize(*size, now);
        mark_if(before != std::pair(ssh->terminal().cols(), ssh->terminal().rows()));
    }
    // This runs on every call, even with no size, so a window change waiting for the size to hold
    // still can go out on a later poll.
    ssh->flush_window_change(now);
}

void Shell::update_bell(Clock::time_point now) {
    // A flash ends when its deadline passes, whatever the session is now.
    if (m_state.bell_flash_until && now >= *m_state.bell_flash_until) {
        m_state.bell_flash_until.reset();
        m_state.dirty = true;
    }
    const auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot());
    if (ssh == nullptr) {
        return;
    }
    const std::uint64_t rung = ssh->terminal().bell_count();
    // Only a ring seen on the Session page flashes. Rings elsewhere are still counted as seen
    // below, so returning to the page does not flash an old bell.
    if (rung > m_state.bell_seen && m_state.on_page(ViewMode::Page::Session)) {
        m_state.bell_flash_until = now + kBellFlash;
        m_state.dirty = true;
    }
    // For example, bell_seen 5 with a new session's count 0 gives no flash and resets bell_seen to
    // 0; the next ring (1 > 0) flashes.
    m_state.bell_seen = rung; // a new session counts from 0 again
}

void Shell::update_blink(Clock::time_point now) {
    const auto* ssh = std::get_if<ssh::SshSession>(&m_controller.slot());
    // Blinking needs an SSH session shown on the Session page whose visible rows, at the current
    // scroll, hold blinking text.
    const bool blinking = ssh != nullptr && m_state.on_page(ViewMode::Page::Session) &&
                          terminal_shows_blink(ssh->terminal(), m_state.terminal_scroll);
    if (!blinking) {
        // Blinking that stops while the text is hidden needs a repaint to show the text again.
        mark_if(m_state.blink_hidden);
        m_state.blink_hidden = false;
        m_state.blink_next.reset();
        return;
    }
    if (!m_state.blink_next) {
        // The first call only starts a timer for the current phase and toggles nothing.
        m_state.blink_next = now + (m_state.blink_hidden ? kBlinkOff : kBlinkOn);
    } else if (now >= *m_state.blink_next) {
        // Each phase is timed from this wake, not from the old deadline, so a late wake never
        // causes a burst of toggles. Text shows for 800 ms, then hides for 400 ms.
        m_state.blink_hidden = !m_state.blink_hidden;
        m_state.dirty = true;
        m_state.blink_next = now + (m_state.blink_hidden ? kBlinkOff : kBlinkOn);
    }
}

void Shell::poll_session(Clock::time_point now) {
    if (!has_worker(m_controller.slot())) {
        return;
    }
    // The size is synced before the image is taken, so the output read below already uses the
    // current grid.
    sync_terminal_size(now);
    // Output is drained on every page, so the worker never stalls on a full queue.
    const bool fresh = refresh_session_image(m_controller.slot(), m_state);
    if (fresh && std::holds_alternative<ssh::SshSession>(m_controller.slot())) {
        m_state.terminal_scroll = 0; // new output snaps the view back to the screen
    }
    // Called after the output is drained, so it sees the new output.
    m_terminal.follow_output();
    update_bell(now);
    update_blink(now);
    // m_seen is updated on every page, which is what wants_polling compares against.
    SeenStatus seen = current_status();
    const bool status_changed = seen != m_seen;
    m_seen = std::move(seen);
    if (m_state.on_page(ViewMode::Page::Session)) {
        mark_if(fresh || status_changed); // only the Session page shows these
    }
}

// ---- Frame ----------------------------------------------------------------------------------

void Shell::paint(pemu_ui::Scene& scene, pemu_ui::TextRenderer& text, Clock::time_point now) {
    // The region list is rebuilt from empty each frame. Until the next paint, on_button and the
    // tooltips use the regions added here.
    m_regions.clear();
    // The fields reload from the model each frame, so edits the dispatcher made to the model show
    // in the widgets.
    m_fields.copy_from_model(m_state, m_form);

    // dt is kept within 0 and 0.1 s: a 0.35 s gap moves the flap by 0.1 s.
    const double dt = std::clamp(seconds_between(m_state.last_frame, now), 0.0, kMaxFrameStep);
    m_state.last_frame = now;
    mark_if(m_state.flap.animate(dt, m_state.narrow, m_state.reduced_motion));

    if (m_state.on_page(ViewMode::Page::Session)) {
        // The Session page paints the latest picture even if no poll ran since it arrived.
        refresh_session_image(m_controller.slot(), m_state);
    }
    // This runs after the flap has moved, because content_rect, and with it the terminal grid,
    // depends on the rail's reveal.
    sync_terminal_size(now);
    m_terminal.follow_output();

    const auto& colors = pemu_ui::Colors::dark();
    scene.fill(pemu_ui::RectShape{m_state.bounds}, colors.window_background);
    PaintContext ctx{scene, text, colors, content_rect(), m_regions};
    // The toast is painted over the page. The confirmation dialog comes after both so it covers
    // them.
    paint_page(ctx);
    paint_toast(ctx);

    if (const auto& confirmation = m_controller.pending_confirmation()) {
        // A tooltip waiting for its delay would keep asking for frames behind the dialog.
        mark_if(m_tooltip.dismiss());
        // The chrome and tooltip are skipped under the dialog, so rail and toggle regions are
        // missing while it is open.
        paint_confirmation(app_view(), ctx, *confirmation, m_state.bounds);
        return;
    }
    paint_chrome(ctx);
    // tick returns true when the tooltip's delay has run out and it must appear.
    mark_if(m_tooltip.tick(now));
    m_tooltip.draw_hover_tooltip(scene, text, m_state.bounds);
}

void Shell::paint_page(PaintContext& ctx) {
    const AppView view = app_view();
    if (!m_state.on_page(ViewMode::Page::Session)) {
        // Off the Session page the terminal is told nothing was painted, so it drops the area it
        // had.
        m_terminal.painted(std::nullopt);
    }
    switch (m_state.view.page) {
    case ViewMode::Page::List: {
        const auto layout = paint_list_page(view, ctx, m_fields);
        // The scroll the page actually used replaces list_scroll. Its limits, row sizes and
        // viewport are kept for wheel clamping and scroll_selection_into_view.
        m_state.list_scroll_max = layout.scroll_max;
        m_state.list_scroll = layout.scroll;
        m_state.row_metrics = layout.metrics;
        m_state.list_top = layout.viewport.y0;
        m_state.list_bottom = layout.viewport.y1;
        break;
    }
    case ViewMode::Page::NewConnection:
    case ViewMode::Page::EditConnection:
        paint_form_page(view, ctx, m_fields);
        break;
    case ViewMode::Page::Session: {
        // Without a connection the page paints nothing and gives an empty layout.
        const auto layout = m_state.view.connection ? paint_session_page(view, ctx) : SessionLayout{};
        // Both picture rects are cleared every frame, so the session pointer never maps onto a
        // picture that is no longer painted.
        m_state.picture_drawn.reset();
        m_state.picture_visible.reset();
        if (layout.picture) {
            m_state.picture_drawn = layout.picture->drawn;
            m_state.picture_visible = layout.picture->visible;
        }
        if (auto* device = std::get_if<device::DeviceSession>(&m_controller.slot())) {
            // The device session gets the drawn rect every frame, including none when no picture
            // was painted.
            device->set_picture_rect(m_state.picture_drawn);
        }
        m_terminal.painted(layout.terminal);
        break;
    }
    }
}

void Shell::paint_toast(PaintContext& ctx) {
    const auto& notice = m_controller.notice();
    // The toast exists only while the controller holds a notice.
    if (!notice) {
        return;
    }
    const auto& b = m_state.bounds;
    const auto& c = ctx.colors;
    // A 400 px window gives a 368 px card; a 1000 px window gives 520 px. The card is 54 px tall,
    // 16 px from the right and bottom edges.
    const double width = std::min(b.width() - 32, kToastMaxWidth);
    const Rect card{b.x1 - 16 - width, b.y1 - 70, b.x1 - 16, b.y1 - 16};
    // For this 54 px card, half the height is 27, so the radius is 10.
    const double radius = std::min(card.height() / 2, 10.0);
    ctx.scene.fill(pemu_ui::RoundedRect{card, radius}, pemu_ui::with_alpha(c.warning, kToastTintAlpha));
    pemu_ui::surface::edge_outline(ctx.scene, card, radius, c.warning);
    ctx.text.draw_text_weighted(ctx.scene, "Action needs review", {card.x0 + 12, card.y0 + 9}, 12.5,
                                pemu_ui::FontWeight::Medium, c.strong_text);
    // The notice is limited to the card width minus 12 px of padding on each side.
    ctx.text.draw_text(ctx.scene, *notice, {card.x0 + 12, card.y0 + 27}, 12, c.muted_text, width - 24);
}

void Shell::paint_chrome(PaintContext& ctx) {
    // A fullscreen session hides all chrome, the toggle included, and adds no chrome regions.
    if (fullscreen_session()) {
        return;
    }
    const auto& b = m_state.bounds;
    const auto& c = ctx.colors;
    const double reveal = m_state.flap.reveal();
    // A closed rail (reveal at or near 0) is not drawn at all.
    if (reveal > 0.001) {
        if (m_state.narrow) {
            // The scrim darkens the window behind the narrow-mode rail in step with its reveal: a
            // reveal of 0.5 gives alpha 0.13.
            ctx.scene.fill(pemu_ui::RectShape{b},
                           pemu_ui::with_alpha(pemu_ui::Color{0, 0, 0, 1}, kNarrowScrimAlpha * reveal));
        }
        const Rect rail = rail_rect();
        ctx.scene.fill(pemu_ui::RectShape{rail}, c.panel);
        pemu_ui::chrome::shell::chrome_hairline(ctx.scene, rail.x1, rail.y0, rail.y1);
        ctx.scene.fill(pemu_ui::RoundedRect{Rect{rail.x0 + 16, rail.y0 + 18, rail.x0 + 48, rail.y0 + 44}, 5},
                       c.accent);
        const double centre = rail.x0 + kRailWidth / 2;
        ctx.scene.fill(pemu_ui::RectShape{Rect{centre - 6, rail.y0 + 44, centre + 6, rail.y0 + 49}},
                       c.accent);
        // Only these two items are drawn; index 0 shows the list and index 1 starts a new
        // connection.
        paint_rail_item(ctx, rail, 0);
        paint_rail_item(ctx, rail, 1);
    }
    // The toggle comes after the rail, or the open rail would cover its "‹".
    if (m_state.narrow) {
        paint_toggle(ctx);
    }
}

void Shell::paint_rail_item(PaintContext& ctx, const Rect& rail, int index) {
    const auto& c = ctx.colors;
    // Item 0 spans y0+72 to y0+112 and item 1 spans y0+128 to y0+168. Each is inset 12 px on both
    // sides, so it is 40 px wide.
    const double top = rail.y0 + 72 + 56.0 * index;
    const Rect item{rail.x0 + 12, top, rail.x1 - 12, top + 40};
    // Only item 0 can look active, and only on the List page. Item 1 gets at most the hover tint.
    const bool active = index == 0 && m_state.on_page(ViewMode::Page::List);
    if (active) {
        pemu_ui::surface::card(ctx.scene, item, kItemRadius, c.raised_edge);
        pemu_ui::surface::edge_outline(ctx.scene, item, kItemRadius, pemu_ui::Colors::lift(c.raised_edge));
    } else if (item.contains(m_state.pointer)) {
        ctx.scene.fill(pemu_ui::RoundedRect{item, kItemRadius},
                       pemu_ui::with_alpha(pemu_ui::Colors::lift(c.panel, kHoverLift), kHoverTintAlpha));
    }
    const char* glyph = index == 0 ? "\u2261" : "+";
    const auto size = ctx.text.measure(glyph, kGlyphSize);
    ctx.text.draw_text(
        ctx.scene, glyph,
        {item.x0 + (item.width() - size.width) / 2, item.y0 + (item.height() - size.height) / 2}, kGlyphSize,
        active ? c.strong_text : c.muted_text);
    // The regions are added every frame at the rail's current position, so clicks and tooltips
    // follow the rail as it slides.
    if (index == 0) {
        ctx.regions.add(item, cmd::ShowList{});
    } else {
        ctx.regions.add(item, cmd::NewConnection{});
    }
}

void Shell::paint_toggle(PaintContext& ctx) {
    const auto& c = ctx.colors;
    const Rect card = toggle_rect();
    pemu_ui::surface::card(ctx.scene, card, 8, c.panel);
    // The outline shows while the pointer, as of the last move, is over the toggle.
    if (card.contains(m_state.pointer)) {
        pemu_ui::surface::edge_outline(ctx.scene, card, 8, c.raised_edge);
    }
    // An open rail shows a "‹" to close it; a closed rail shows three bars.
    if (m_state.flap_open()) {
        const auto size = ctx.text.measure_weighted("\u2039", kGlyphSize, pemu_ui::FontWeight::Heavy);
        ctx.text.draw_text_weighted(ctx.scene, "\u2039",
                                    {card.x0 + (card.width() - size.width) / 2, card.y0 + 6}, kGlyphSize,
                                    pemu_ui::FontWeight::Heavy, c.strong_text);
    } else {
        constexpr double kBarWidth = 18;
        constexpr double kBarHeight = 2;
        constexpr double kBarPitch = 6;
        const double x0 = card.x0 + (card.width() - kBarWidth) / 2;
        const double mid = card.y0 + card.height() / 2;
        for (int i = -1; i <= 1; ++i) {
            // In the 40 px card, mid is y0+20, so the 2 px bars span y0+13–15, y0+19–21 and
            // y0+25–27.
            const double y0 = mid + kBarPitch * i - kBarHeight / 2;
            ctx.scene.fill(pemu_ui::RoundedRect{Rect{x0, y0, x0 + kBarWidth, y0 + kBarHeight}, 1},
                           c.strong_text);
        }
    }
    // The region is added after the rail items, so the toggle is on top where they overlap.
    ctx.regions.add(card, cmd::ToggleNavigation{});
}

// ---- Tooltips -------------------------------------------------------------------------------

std::optional<std::string> Shell::tooltip_text(const UiCommand& command) const {
    // A favourite whose id is no longer in the mirror reads "Add to favourites". Commands with no
    // case here have no tooltip.
    return std::visit(
        support::Overloaded{
            [&](const cmd::ToggleNavigation&) -> std::optional<std::string> {
                return m_state.flap_open() ? "Close navigation" : "Open navigation";
            },
            [](const cmd::NewConnection&) -> std::optional<std::string> { return "Add connection (Ctrl+N)"; },
            [&](const cmd::ToggleFavourite& c) -> std::optional<std::string> {
                const auto* profile = m_mirror.find(c.id);
                return profile != nullptr && profile->favorite ? "Remove from favourites"
                                                               : "Add to favourites";
            },
            [](const cmd::ShowList&) -> std::optional<std::string> { return "Connections"; },
            [](const auto&) -> std::optional<std::string> { return std::nullopt; },
        },
        command);
}

void Shell::update_tooltip(Clock::time_point now) {
    // Only the topmost region under the pointer counts. No region tells the tooltip the pointer is
    // over nothing.
    const HitRegion* region = m_regions.top_at(m_state.pointer);
    if (region == nullptr) {
        mark_if(m_tooltip.on_pointer(std::nullopt, Rect{}, now));
        return;
    }
    mark_if(m_tooltip.on_pointer(tooltip_text(region->command), region->rect, now));
}

// ---- Events ---------------------------------------------------------------------------------

bool Shell::handle_event(const pemu_ui::Event& event, pemu_ui::TextRenderer& text,
                         pemu_ui::Clipboard& clipboard, Clock::time_point now) {
    // A move keeps the tooltip alive, while every other event below dismisses it.
    if (const auto* moved = std::get_if<pemu_ui::PointerMoved>(&event)) {
        return on_pointer_moved(event, moved->position, text, clipboard, now);
    }
    mark_if(m_tooltip.dismiss());
    return std::visit(
        support::Overloaded{
            [&](const pemu_ui::WheelEvent& wheel) { return on_wheel(wheel); },
            [&](const pemu_ui::PointerButtonEvent& button) { return on_button(button, text, clipboard); },
            [&](const pemu_ui::KeyEvent& key) { return on_key(key, text, clipboard); },
            [&](const pemu_ui::TextEditing&) { return forward_to_field(event, text, clipboard); },
            [&](const pemu_ui::PointerLeft&) {
                // The session pointer hears that the pointer left. The event is never reported as
                // taken.
                m_session_pointer.left();
                return false;
            },
            [](const auto&) { return false; },
        },
        event);
}

bool Shell::on_pointer_moved(const pemu_ui::Event& event, pemu_ui::Point position,
                             pemu_ui::TextRenderer& text, pemu_ui::Clipboard& clipboard,
                             Clock::time_point now) {
    // Only a real change of position marks the window dirty; a repeated position still reaches the
    // session, with moved false.
    const bool moved = position != m_state.pointer;
    if (moved) {
        m_state.pointer = position;
        m_state.dirty = true;
    }
    // Under a dialog the tooltip is left alone; paint dismisses it there.
    if (!m_controller.pending_confirmation()) {
        update_tooltip(now);
    }
    // The picture gets the move before the terminal, and a move either one takes reaches neither
    // the fields nor the return value below.
    if (session_takes_pointer() && m_session_pointer.moved(position, moved)) {
        return true;
    }
    if (session_takes_pointer() && m_terminal.moved(std::get<pemu_ui::PointerMoved>(event))) {
        return true;
    }
    // A focused field sees moves so a drag can extend its selection, but the result only says
    // whether the pointer moved.
    if (m_state.focused_field) {
        forward_to_field(event, text, clipboard); // extends a selection being dragged
    }
    return moved;
}

bool Shell::session_takes_pointer() const {
    // In narrow mode an open rail lies over the content, so the pointer stays with the window.
    return m_state.on_page(ViewMode::Page::Session) && !m_controller.pending_confirmation() &&
           !(m_state.narrow && m_state.flap_open());
}

bool Shell::on_wheel(const pemu_ui::WheelEvent& wheel) {
    // A terminal that has the keyboard takes the wheel before any other check.
    if (m_terminal.has_keyboard()) {
        return m_terminal.wheel(wheel);
    }
    if (session_takes_pointer()) {
        return m_session_pointer.wheel(wheel);
    }
    if (!m_state.on_page(ViewMode::Page::List) || m_controller.pending_confirmation()) {
        return false;
    }
    // Positive deltas scroll down, towards later rows; pixel deltas are already logical.
    const double delta = wheel.unit == pemu_ui::WheelEvent::Unit::Line ? wheel.dy * kLineScroll : wheel.dy;
    // With scroll 100, max 120 and a delta of 48, the result is 120. A negative maximum clamps
    // everything to 0.
    const double next = std::clamp(m_state.list_scroll + delta, 0.0, std::max(0.0, m_state.list_scroll_max));
    // A scroll that cannot move, for example at either end, is not reported as taken.
    if (std::abs(next - m_state.list_scroll) <= std::numeric_limits<double>::epsilon()) {
        return false;
    }
    m_state.list_scroll = next;
    m_state.dirty = true;
    return true;
}

bool Shell::on_button(const pemu_ui::PointerButtonEvent& button, pemu_ui::TextRenderer& text,
                      pemu_ui::Clipboard& clipboard) {
    const auto position = button.position;
    // Under a dialog every button event is swallowed. Only a primary press on Confirm or Cancel
    // does anything.
    if (m_controller.pending_confirmation()) {
        if (button.state != pemu_ui::ButtonState::Pressed ||
            button.button != pemu_ui::PointerButton::Primary) {
            return true;
        }
        const HitRegion* region = m_regions.top_at(position);
        if (region != nullptr && (std::holds_alternative<cmd::ConfirmPending>(region->command) ||
                                  std::holds_alternative<cmd::CancelPending>(region->command))) {
            m_dispatcher.dispatch(region->command);
        }
        return true;
    }
    // Chrome painted over the picture keeps its clicks; a held button's release is the session's.
    const bool over_chrome = m_regions.top_at(position) != nullptr;
    // A press over chrome goes to the chrome. While buttons are held on the picture, every event
    // goes to the session so that it sees their release.
    if (session_takes_pointer() && (m_state.picture_buttons != 0 || !over_chrome) &&
        m_session_pointer.button(button)) {
        return true;
    }
    // The release of a press the terminal took is its own wherever the pointer is.
    if (session_takes_pointer() && (button.state == pemu_ui::ButtonState::Released || !over_chrome) &&
        m_terminal.button(button, clipboard)) {
        return true;
    }
    // Releases the session did not take only reach a focused field, which ends a drag there.
    if (button.state == pemu_ui::ButtonState::Released) {
        return m_state.focused_field ? forward_to_field(button, text, clipboard) : false;
    }
    if (button.button != pemu_ui::PointerButton::Primary) {
        return false;
    }
    const auto& b = m_state.bounds;
    // In narrow mode, a primary press outside the left gutter and the toggle only closes the rail;
    // the page underneath never sees it.
    if (m_state.narrow && m_state.flap_open()) {
        const bool in_gutter = position.x >= b.x0 && position.x < b.x0 + kRailWidth;
        if (!in_gutter && !toggle_rect().contains(position)) {
            m_dispatcher.dispatch(cmd::ToggleNavigation{});
            return true;
        }
    }
    const HitRegion* region = m_regions.top_at(position);
    // A press on empty space drops focus but is not reported as taken.
    if (region == nullptr) {
        m_dispatcher.release_focus();
        return false;
    }
    const UiCommand command = region->command; // dispatching may not outlive the region list
    m_dispatcher.dispatch(command);
    if (std::holds_alternative<cmd::FocusField>(command)) {
        forward_to_field(button, text, clipboard); // places the caret where the click fell
    }
    return true;
}

KeyFacts Shell::key_facts() const {
    // A snapshot of everything bind_key decides on, taken fresh for each key.
    KeyFacts f;
    f.confirmation_pending = m_controller.pending_confirmation().has_value();
    f.narrow = m_state.narrow;
    f.flap_open = m_state.flap_open();
    f.page = m_state.view.page;
    f.fullscreen = m_state.fullscreen;
    const auto status = m_controller.session_status();
    f.session_live = status && status->is_live();
    f.focused_field = m_state.focused_field;
    f.selection = m_state.selection;
    const auto& profiles = m_mirror.profiles();
    const auto order = actions::list_order(profiles, m_state.search);
    if (!order.empty()) {
        auto at = std::find_if(order.begin(), order.end(),
                               [&](std::size_t i) { return m_state.selection == profiles[i].id; });
        // A selection the search hides counts as the first row, so Down goes to the second.
        const std::size_t here = at == order.end() ? 0 : static_cast<std::size_t>(at - order.begin());
        // For rows [a,b,c] with b selected, below is c and above is a. At the last row below stays
        // on it, and at the first row above stays on it. An empty list leaves both unset.
        f.selection_below = profiles[order[std::min(here + 1, order.size() - 1)]].id;
        f.selection_above = profiles[order[here > 0 ? here - 1 : 0]].id;
    }
    f.next_form_field = m_form.next_field(m_state.focused_field);
    f.terminal_has_keyboard = m_terminal.has_keyboard();
    return f;
}

void Shell::scroll_selection_into_view(const pemu_ui::TextRenderer& text) {
    const auto& profiles = m_mirror.profiles();
    const auto order = actions::list_order(profiles, m_state.search);
    const auto at = std::find_if(order.begin(), order.end(),
                                 [&](std::size_t i) { return m_state.selection == profiles[i].id; });
    // A selection the search hides is not scrolled to.
    if (at == order.end()) {
        return;
    }
    // The sizes come from the last painted list layout, so this needs a List page painted at least
    // once.
    const ScrollTarget target{.metrics = m_state.row_metrics,
                              .text_scale = text.text_scale(),
                              .bounds_width = m_state.bounds.width(),
                              .list_top = m_state.list_top,
                              .bottom = m_state.list_bottom};
    m_state.list_scroll = scroll_into_view(target, static_cast<std::size_t>(at - order.begin()), order.size(),
                                           m_state.list_scroll);
    m_state.dirty = true;
}

bool Shell::device_takes_keys() const {
    // Only where the user sees the device: typing into the search box or a form while a device
    // session runs must stay in this window, not reach the other machine.
    return m_state.on_page(ViewMode::Page::Session) && !m_state.focused_field &&
           !m_controller.pending_confirmation();
}

bool Shell::on_key(const pemu_ui::KeyEvent& key, pemu_ui::TextRenderer& text, pemu_ui::Clipboard& clipboard) {
    // Only a connected device session is offered the key. NotTaken falls through to the terminal
    // chords and the window's bindings.
    if (device_takes_keys()) {
        auto* device = std::get_if<device::DeviceSession>(&m_controller.slot());
        if (device != nullptr && device->status().kind == support::WorkerStatus::Kind::Connected &&
            device->key_event(key, m_state.fullscreen, m_device_requests) !=
                device::DeviceSession::KeyOutcome::NotTaken) {
            return true;
        }
    }
    // Terminal chords come before the window's bindings.
    if (m_terminal.chord(key, clipboard)) {
        return true;
    }
    const KeyBinding binding = bind_key(key, key_facts());
    if (binding.handled) {
        // The steps run in order. After a selection changes, the list scrolls to keep the selected
        // row in view.
        for (const auto& step : binding.steps) {
            std::visit(support::Overloaded{
                           [&](const UiCommand& command) {
                               m_dispatcher.dispatch(command);
                               if (std::holds_alternative<cmd::SelectConnection>(command)) {
                                   scroll_selection_into_view(text);
                               }
                           },
                           [&](const ClearSearch&) { m_dispatcher.clear_search(); },
                       },
                       step);
        }
        return true;
    }
    // Keys no binding took go to the focused field, or else to the session.
    if (m_state.focused_field) {
        return forward_to_field(key, text, clipboard);
    }
    return send_key_to_session(key);
}

bool Shell::forward_to_field(const pemu_ui::Event& event, pemu_ui::TextRenderer& text,
                             pemu_ui::Clipboard& clipboard) {
    if (!m_state.focused_field) {
        return false;
    }
    // The field's index also names the model entry the dispatcher updates when the text changes.
    const int index = *m_state.focused_field;
    const auto response = m_fields.field(index).handle_event(event, text, clipboard);
    if (response.text_changed) {
        m_dispatcher.field_edited(index);
    }
    // Only an event the field consumed repaints and counts as taken.
    mark_if(response.consumed);
    return response.consumed;
}

bool Shell::send_key_to_session(const pemu_ui::KeyEvent& event) {
    // Off the Session page keys never reach a session.
    if (!m_state.on_page(ViewMode::Page::Session)) {
        return false;
    }
    if (std::holds_alternative<ssh::SshSession>(m_controller.slot())) {
        // The window's bindings have had the key first (with Control+Shift for its own chords
        // while the terminal has the keyboard), so every other press goes to the program.
        return m_terminal.send_key(event);
    }
    if (auto* vnc = std::get_if<rfb::VncSession>(&m_controller.slot())) {
        // VNC gets only presses, and only while connected. Releases and keys with no keysym are
        // not taken.
        if (event.state != pemu_ui::KeyState::Pressed ||
            vnc->status().kind != support::WorkerStatus::Kind::Connected) {
            return false;
        }
        if (auto keysym = rfb::vnc_keysym(event)) {
            (void)vnc->submit_key_press(*keysym);
            return true;
        }
    }
    return false;
}

} // namespace remote::app
