#include "app/pages/SessionPage.h"

#include <algorithm>

#include "support/Overloaded.h"

namespace remote::app {

namespace {

constexpr double kMargin = 24;

void paint_terminal(PaintContext& ctx, const ssh::SshSession& session, const pemu_ui::Rect& area) {
    const auto& palette = pemu_ui::TerminalPalette::dark();
    ctx.scene.fill(pemu_ui::RoundedRect{area, 6}, palette.background);
    constexpr double kFontSize = 13;
    constexpr double kLineHeight = 17;
    double y = area.y0 + 8;
    ctx.push_clip(area);
    for (const auto& line : session.screen_lines()) {
        if (!line.empty()) {
            ctx.text.draw_text_weighted(ctx.scene, line, {area.x0 + 10, y}, kFontSize, pemu_ui::FontWeight::Regular,
                                        palette.foreground, 0, pemu_ui::FontFamily::Monospace);
        }
        y += kLineHeight;
    }
    ctx.pop_clip();
}

/// The picture centred in the area: scaled to fit (never up) or at 1:1, cropped.
void paint_picture(PaintContext& ctx, const pemu_ui::Image& image, const pemu_ui::Rect& area, bool scale_to_fit) {
    const double w = image.width;
    const double h = image.height;
    const double scale = scale_to_fit ? std::min({1.0, area.width() / w, area.height() / h}) : 1.0;
    const double left = area.x0 + (area.width() - w * scale) / 2;
    const double top = area.y0 + std::max(0.0, (area.height() - h * scale) / 2);
    ctx.push_clip(area);
    ctx.scene.fill(pemu_ui::RectShape{pemu_ui::Rect{0, 0, w, h}}, pemu_ui::ImageBrush{image},
                   pemu_ui::Affine::scale_translate(scale, left, top));
    ctx.pop_clip();
}

} // namespace

bool refresh_session_image(SessionSlot& slot, WindowState& state) {
    bool changed = false;
    std::visit(support::Overloaded{
                   [&](ssh::SshSession& ssh) {
                       // Draining also releases the worker when it waits on a full output queue.
                       changed = ssh.drain_output();
                   },
                   [&](rfb::VncSession& vnc) {
                       if (auto frame = vnc.take_newer_frame()) {
                           state.remote_image = pemu_ui::Image::of(++state.image_ids, frame->width(), frame->height(),
                                                                   frame->shared_pixels());
                           changed = true;
                       }
                   },
                   [&](device::DeviceSession& device) {
                       if (auto picture = device.take_picture()) {
                           auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(picture->pixels));
                           state.remote_image =
                               pemu_ui::Image::of(++state.image_ids, static_cast<int>(picture->width),
                                                  static_cast<int>(picture->height), std::move(pixels));
                           changed = true;
                       }
                   },
                   [](auto&) {},
               },
               slot);
    if (changed) {
        state.dirty = true;
    }
    return changed;
}

void paint_session_page(const AppView& view, PaintContext& ctx) {
    const auto& c = ctx.colors;
    const auto& state = view.state;
    const auto& area = ctx.content;
    const auto& id = *state.view.connection;
    const auto* profile = view.find(id);
    const auto status = view.controller.session_status();
    const bool connected = status && status->kind == support::WorkerStatus::Kind::Connected;
    const auto& slot = view.controller.slot();

    if (state.fullscreen) {
        if (const auto* ssh = std::get_if<ssh::SshSession>(&slot)) {
            paint_terminal(ctx, *ssh, area);
        } else if (state.remote_image && state.remote_image->width > 0 && state.remote_image->height > 0) {
            paint_picture(ctx, *state.remote_image, area, state.scale_to_fit);
        }
        ctx.text.draw_text(ctx.scene, "Esc to exit fullscreen", {area.x1 - 170, area.y0 + 12}, 12, c.muted_text);
        return;
    }

    const double x0 = area.x0 + kMargin;
    const double x1 = area.x1 - kMargin;
    double y = area.y0 + 16;
    ctx.text.draw_text_weighted(ctx.scene, profile != nullptr ? actions::profile_title(*profile) : "Session", {x0, y},
                                16, pemu_ui::FontWeight::Semibold, c.strong_text);
    const std::string name = status ? support::worker_status_name(status->kind) : "Not connected";
    const bool bad = status && (status->kind == support::WorkerStatus::Kind::Failed ||
                                status->kind == support::WorkerStatus::Kind::Unavailable);
    ctx.text.draw_text(ctx.scene, name, {x0, y + 28}, 13, bad ? c.error : c.muted_text);
    if (status && !status->message.empty()) {
        ctx.text.draw_text(ctx.scene, status->message, {x0, y + 50}, 13, c.muted_text, std::max(0.0, x1 - x0));
    }

    // The actions that fit the session, right-aligned in the header.
    double right = x1;
    auto button = [&](std::string_view label, double width, bool primary, UiCommand command) {
        paint_button(ctx, state, pemu_ui::Rect{right - width, y, right, y + 32}, label,
                     primary ? pemu_ui::ButtonKind::Primary : pemu_ui::ButtonKind::Secondary, std::move(command));
        right -= width + 8;
    };
    button("Disconnect", 110, false, cmd::Disconnect{});
    if (connected && !std::holds_alternative<ssh::SshSession>(slot)) {
        button(state.scale_to_fit ? "Actual size" : "Fit", 100, false, cmd::ToggleScaleMode{});
    }
    if (connected) {
        button("Fullscreen", 110, false, cmd::ToggleFullscreen{});
    }
    if (auto check = view.controller.host_key_check(id)) {
        if (check->kind == ssh::HostKeyCheck::Kind::NeedsTrust) {
            button("Trust key", 110, true, cmd::RequestTrustHostKey{id});
        } else if (check->kind == ssh::HostKeyCheck::Kind::Changed) {
            button("Forget key", 110, true, cmd::RequestForgetHostKey{id});
        }
    }
    if (status && !status->is_live() && profile != nullptr) {
        button("Edit profile", 110, false, cmd::EditConnection{id});
    }

    const pemu_ui::Rect screen{x0, y + 80, x1, area.y1 - 24};
    if (screen.width() <= 0 || screen.height() <= 0) {
        return;
    }
    if (const auto* ssh = std::get_if<ssh::SshSession>(&slot)) {
        paint_terminal(ctx, *ssh, screen);
    } else if (state.remote_image && state.remote_image->width > 0 && state.remote_image->height > 0) {
        paint_picture(ctx, *state.remote_image, screen, state.scale_to_fit);
    }
}

} // namespace remote::app
