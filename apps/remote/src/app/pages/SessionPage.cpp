/*
 * Moves what the live session produced into window state and paints the Session page from that
 * state. refresh_session_image pulls new output from whichever session the slot holds into
 * WindowState: the remote image, the pointer shape and the image id counter. paint_session_page
 * later reads that state through AppView and chooses between a line for a missing profile, a
 * status card, and the live view with its header over a terminal or the remote screen. The
 * SessionLayout it returns tells input routing where the picture or terminal went. live_view_area
 * gives the same view area without painting, using the same header height.
 */
#include "app/pages/SessionPage.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "app/pages/ListRows.h"
#include "app/pages/StatusCard.h"
#include "app/pages/TerminalView.h"
#include "platform/ui/ShellChrome.h"
#include "support/Overloaded.h"

namespace remote::app {

using pemu_ui::FontWeight;
using pemu_ui::Rect;

bool refresh_session_image(SessionSlot& slot, WindowState& state) {
    bool changed = false;
    // Only the SSH, VNC and device alternatives do anything; any other slot content reports no
    // change.
    std::visit(
        support::Overloaded{
            [&](ssh::SshSession& ssh) {
                // Draining also releases the worker when it waits on a full output queue.
                changed = ssh.drain_output();
            },
            [&](rfb::VncSession& vnc) {
                // Each adopted picture takes the next id from image_ids, so the window treats it
                // as a new image even at the same size.
                if (auto picture = vnc.take_newer_picture()) {
                    const auto& native = picture->native;
                    const auto& before = state.remote_image;
                    auto image = pemu_ui::Image::of(++state.image_ids, native.width(), native.height(),
                                                    native.shared_pixels(), pemu_ui::PixelLayout::Native);
                    // The window mends what it kept of the picture before instead of
                    // redoing all of it.
                    if (before && before->layout == pemu_ui::PixelLayout::Native &&
                        before->width == image.width && before->height == image.height) {
                        // Each changed span becomes a full-width band, e.g. rows 100 to 140 of a
                        // 1024-wide picture give Rect{0, 100, 1024, 140}. With base set to the
                        // previous id, only those bands need redoing. A change of size or layout
                        // leaves base unset, so the whole picture counts as new.
                        auto rects = std::make_shared<std::vector<pemu_ui::Rect>>();
                        for (const auto& span : picture->changed) {
                            rects->push_back(pemu_ui::Rect{0, static_cast<double>(span.first),
                                                           static_cast<double>(image.width),
                                                           static_cast<double>(span.end)});
                        }
                        image.base = before->id;
                        image.changed = std::move(rects);
                    }
                    state.remote_image = std::move(image);
                    changed = true;
                }
                // The shape is rebuilt only when its serial differs from the last one adopted, so
                // an unchanged cursor does not take a new image id on every refresh.
                if (auto shape = vnc.cursor(); shape && shape->serial != state.remote_pointer_serial) {
                    state.remote_pointer_serial = shape->serial;
                    // The aliasing shared_ptr points at the rgba vector but shares ownership of
                    // the whole shape object, so the shape stays alive as long as the image holds
                    // these pixels.
                    const auto pixels =
                        std::shared_ptr<const std::vector<std::uint8_t>>(shape->shape, &shape->shape->rgba);
                    state.remote_pointer = RemotePointerShape{
                        pemu_ui::Image::of(++state.image_ids, shape->shape->width, shape->shape->height,
                                           pixels),
                        static_cast<double>(shape->shape->hot_x), static_cast<double>(shape->shape->hot_y)};
                    changed = true;
                }
            },
            [&](device::DeviceSession& device) {
                // A device picture replaces the whole image under a new id, with no base or
                // changed bands.
                if (auto picture = device.take_picture()) {
                    auto pixels =
                        std::make_shared<const std::vector<std::uint8_t>>(std::move(picture->pixels));
                    state.remote_image =
                        pemu_ui::Image::of(++state.image_ids, static_cast<int>(picture->width),
                                           static_cast<int>(picture->height), std::move(pixels));
                    changed = true;
                }
            },
            [](auto&) {},
        },
        slot);
    return changed;
}

namespace {

// Shared by paint_live_header and live_view_area, so both put the view area at the same place.
constexpr double kHeaderHeight = 48;
constexpr double kHeaderButtonHeight = 32;
/// Less room than this before the buttons shows no title at all.
constexpr double kMinTitleRoom = 40;

std::string_view live_suffix(actions::ConnectionKind kind) {
    switch (kind) {
    case actions::ConnectionKind::Ssh:
        return "shell";
    case actions::ConnectionKind::Vnc:
        return "framebuffer";
    case actions::ConnectionKind::Pemu:
        return "workspace stream";
    case actions::ConnectionKind::Rdp:
        // Rdp breaks out to the generic word below.
        break;
    }
    return "session";
}

/// The bar over a live session: who it is, where, and its buttons. Returns the view area.
Rect paint_live_header(const AppView& view, PaintContext& ctx, const actions::ConnectionProfile& profile,
                       bool has_picture, std::string_view title) {
    const auto& c = ctx.colors;
    const Rect& area = ctx.content;
    const Rect bar{area.x0, area.y0, area.x1, area.y0 + kHeaderHeight};
    const double centre = (bar.y0 + bar.y1) / 2;
    ctx.scene.fill(pemu_ui::RectShape{bar}, c.panel);
    ctx.scene.fill(pemu_ui::RectShape{Rect{bar.x0, bar.y1 - 1, bar.x1, bar.y1}},
                   pemu_ui::chrome::shell::hairline_color());
    ctx.scene.fill(pemu_ui::Circle{{bar.x0 + 18, centre}, 5}, c.online);
    const auto name_size = ctx.text.measure_weighted(profile.name, 14, FontWeight::Semibold);
    ctx.text.draw_text_weighted(ctx.scene, profile.name, {bar.x0 + 32, centre - name_size.height / 2}, 14,
                                FontWeight::Semibold, c.strong_text);
    const std::string detail =
        fmt::format("\u00b7 {} \u00b7 {}", target_text(profile), live_suffix(profile.kind));
    const auto detail_size = ctx.text.measure(detail, 12);
    // The detail starts 40 after the name: a name 100 wide on a bar starting at 0 puts it at 172.
    const double detail_x = bar.x0 + 32 + name_size.width + 40;
    ctx.text.draw_text(ctx.scene, detail, {detail_x, centre - detail_size.height / 2}, 12, c.muted_text);

    const double button_top = centre - kHeaderButtonHeight / 2;
    // Disconnect is 110 wide and ends 12 from the bar's right edge; the other buttons are laid out
    // leftwards from it.
    const Rect disconnect{bar.x1 - 122, button_top, bar.x1 - 12, button_top + kHeaderButtonHeight};
    // The title the remote program set, cut with an ellipsis before the buttons.
    const double title_x = detail_x + detail_size.width + 16;
    // Example: detail ending at 400 and Disconnect starting at 878 give title_x 416 and room 446,
    // and the title is cut with an ellipsis at that width. Room of kMinTitleRoom or less hides the
    // title.
    const double title_room = disconnect.x0 - 16 - title_x;
    if (!title.empty() && title_room > kMinTitleRoom) {
        pemu_ui::TextStyle style;
        style.size = 12;
        style.weight = FontWeight::Medium;
        style.ellipsis_width = title_room;
        const auto title_size = ctx.text.measure_styled(title, style);
        ctx.text.draw_styled(ctx.scene, title, {title_x, centre - title_size.height / 2}, style,
                             c.strong_text);
    }
    paint_button(ctx, view.state, disconnect, "Disconnect", pemu_ui::ButtonKind::Secondary,
                 cmd::Disconnect{});
    if (has_picture) {
        // Each button is its label's measured width plus 24 of padding.
        auto width_of = [&](std::string_view label) {
            return ctx.text.measure_weighted(label, 13, FontWeight::Semibold).width + 24;
        };
        const std::string_view fullscreen = "Fullscreen";
        const Rect full{disconnect.x0 - 12 - width_of(fullscreen), button_top, disconnect.x0 - 12,
                        button_top + kHeaderButtonHeight};
        paint_button(ctx, view.state, full, fullscreen, pemu_ui::ButtonKind::Secondary,
                     cmd::ToggleFullscreen{});
        // The label names the current mode, not the one a click switches to.
        const std::string_view scale = view.state.scale_to_fit ? "Scale: Fit" : "Scale: 1:1";
        const Rect scale_rect{full.x0 - 8 - width_of(scale), button_top, full.x0 - 8,
                              button_top + kHeaderButtonHeight};
        paint_button(ctx, view.state, scale_rect, scale, pemu_ui::ButtonKind::Secondary,
                     cmd::ToggleScaleMode{});
    }
    // The view area starts under the bar, the same rectangle live_view_area gives when not
    // fullscreen.
    return Rect{area.x0, bar.y1, area.x1, area.y1};
}

} // namespace

pemu_ui::Rect live_view_area(const pemu_ui::Rect& content, bool fullscreen) {
    return fullscreen ? content : Rect{content.x0, content.y0 + kHeaderHeight, content.x1, content.y1};
}

SessionLayout paint_session_page(const AppView& view, PaintContext& ctx) {
    const auto& c = ctx.colors;
    const auto& state = view.state;
    const Rect& area = ctx.content;
    // The page needs a connection in the view state; it is dereferenced without a check.
    const auto& id = *state.view.connection;
    const auto* profile = view.find(id);
    if (profile == nullptr) {
        ctx.text.draw_text(ctx.scene, "Connection no longer exists.", {area.x0 + 24, area.y0 + 24}, 14,
                           c.muted_text);
        return {};
    }
    const auto status = view.controller.session_status();
    // A session for another connection, or no session at all, counts as not connected for this
    // profile.
    if (view.controller.session_connection() != id || !status) {
        paint_status_card(view, ctx, not_connected_card(), *profile);
        return {};
    }
    // Any status other than Connected gets a card; only Connected goes on to the live view.
    if (auto card = status_card_for(*status, profile->kind)) {
        paint_status_card(view, ctx, *card, *profile);
        return {};
    }

    const auto& slot = view.controller.slot();
    // Any slot that is not SSH gets the Fullscreen and scale buttons in the header.
    const bool terminal = std::holds_alternative<ssh::SshSession>(slot);
    const auto* ssh = std::get_if<ssh::SshSession>(&slot);
    const auto* vnc = std::get_if<rfb::VncSession>(&slot);
    // The title the remote side chose: the terminal's title, or the remote desktop's name.
    const std::string desktop_name = vnc != nullptr ? vnc->desktop_name() : std::string();
    const std::string_view title =
        ssh != nullptr ? std::string_view(ssh->terminal().title()) : std::string_view(desktop_name);
    // In fullscreen no header is painted and the screen takes the whole content area.
    const Rect screen = state.fullscreen ? area : paint_live_header(view, ctx, *profile, !terminal, title);
    SessionLayout layout;
    if (ssh != nullptr) {
        paint_terminal(ctx, ssh->terminal(), screen,
                       TerminalLook{.metrics = {.font_size = state.terminal_font_size},
                                    .scroll = state.terminal_scroll,
                                    .flash = state.bell_flash_until.has_value(),
                                    .selection = &state.terminal_selection,
                                    .blink_hidden = state.blink_hidden});
        layout.terminal = screen;
    } else {
        // The pointer shape is painted only over a painted picture, with the placement just
        // computed, so the two stay aligned.
        layout.picture = paint_remote_screen(ctx, state.remote_image, screen, state.scale_to_fit);
        if (layout.picture && state.remote_pointer) {
            paint_remote_pointer(ctx, *state.remote_pointer, *layout.picture, state.pointer);
        }
    }
    if (state.fullscreen) {
        // The hint is painted after the picture, 170 in from the right edge, so it shows over it.
        ctx.text.draw_text(ctx.scene, "Esc to exit fullscreen", {area.x1 - 170, area.y0 + 12}, 12,
                           c.muted_text);
    }
    return layout;
}

} // namespace remote::app
