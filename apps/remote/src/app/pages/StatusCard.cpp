/*
 * Chooses and paints the card the Session page shows while no live view is up. status_card_for
 * maps a worker status and connection kind to a card's title, lines, tone and whether it offers
 * editing. card_first_action picks the one extra button from the card, the profile and any
 * host-key check. paint_status_card measures the lines, sizes the card around them and paints, top
 * to bottom, the kind disc, the names, the status pill, the lines and the buttons. Positions come
 * from the constants here and grow only by what wrapped lines add.
 */
#include "app/pages/StatusCard.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/pages/ListRows.h"
#include "ssh/ReconnectPolicy.h"

namespace remote::app {

using actions::ConnectionKind;
using pemu_ui::FontWeight;
using pemu_ui::Point;
using pemu_ui::Rect;
using Kind = support::WorkerStatus::Kind;

namespace {

// kBaseHeight is the card's height without its lines; kButtonPitch is the step between button left
// edges, leaving 12 between 104-wide buttons.
constexpr double kMaxWidth = 460;
constexpr double kBaseHeight = 336;
constexpr double kLinePitch = 22;
constexpr double kButtonHeight = 38;
constexpr double kButtonPitch = 116;

pemu_ui::Color tone_color(const pemu_ui::Colors& c, StatusCard::Tone tone) {
    switch (tone) {
    case StatusCard::Tone::Neutral: return c.muted_text;
    case StatusCard::Tone::Warning: return c.warning;
    case StatusCard::Tone::Error: return c.error;
    }
    // Reached only for a tone value outside the enum.
    return c.muted_text;
}

/// Draws `text` with its top at `top`, centred on `cx` (a wrapped text as one block).
void centred(PaintContext& ctx, std::string_view text, double cx, double top, const pemu_ui::TextStyle& style,
             const pemu_ui::Color& color) {
    // A text 120 wide centred on 300 starts at 240.
    const double width = ctx.text.measure_styled(text, style).width;
    ctx.text.draw_styled(ctx.scene, text, Point{cx - width / 2, top}, style, color);
}

std::string_view unavailable_advice(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::Ssh:
    case ConnectionKind::Vnc:
        return "Use Pemu device control now, or install Remote with live network and host-key trust access.";
    case ConnectionKind::Rdp: return "Edit this saved profile to use SSH, VNC, or Pemu device control.";
    case ConnectionKind::Pemu: return "No connection was attempted.";
    }
    return {};
}

} // namespace

StatusCard not_connected_card() {
    return StatusCard{"Not connected",
                      {"This transport is unavailable in this build.", "Your saved connection is unchanged."},
                      StatusCard::Tone::Neutral,
                      false};
}

std::optional<StatusCard> status_card_for(const support::WorkerStatus& status, ConnectionKind kind) {
    switch (status.kind) {
    case Kind::Connecting:
        // A Pemu connection waits for the other side to share; an SSH reconnect is recognised by
        // its status message being exactly ssh::kReconnecting.
        if (kind == ConnectionKind::Pemu) {
            return StatusCard{"Waiting for consent\u2026",
                              {"Opening an authenticated route to the exact target, then waiting for it to share a "
                               "workspace surface\u2026"},
                              StatusCard::Tone::Warning,
                              false};
        }
        if (kind == ConnectionKind::Ssh && status.message == ssh::kReconnecting) {
            return StatusCard{ssh::kReconnecting,
                              {"The connection was lost. Making it again\u2026"},
                              StatusCard::Tone::Warning,
                              false};
        }
        return StatusCard{"Connecting\u2026", {"Negotiating the transport and authenticating\u2026"},
                          StatusCard::Tone::Warning, false};
    case Kind::Ended:
        return StatusCard{"Session ended", {"The remote closed the session."}, StatusCard::Tone::Neutral, false};
    case Kind::Unavailable:
        // Unavailable is the only card that offers Edit profile; its first line is the worker's
        // own message.
        return StatusCard{"Connection not available",
                          {status.message, std::string(unavailable_advice(kind))},
                          StatusCard::Tone::Neutral,
                          true};
    case Kind::Failed:
        // Failed is the only card with the Error tone, which is what makes card_first_action offer
        // Retry when no host-key action applies.
        return StatusCard{"Connection failed",
                          {status.message, "This is the real error \u2014 nothing is simulated."},
                          StatusCard::Tone::Error,
                          false};
    case Kind::Connected: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<CardAction> card_first_action(const StatusCard& card, const actions::ConnectionProfile& profile,
                                            const std::optional<ssh::HostKeyCheck>& host_key) {
    // Host-key actions come before every other rule, and only for SSH profiles with a check
    // present; a check of any other kind falls through to the rules below.
    if (profile.kind == ConnectionKind::Ssh && host_key) {
        if (host_key->kind == ssh::HostKeyCheck::Kind::NeedsTrust) {
            return CardAction{"Trust key", cmd::RequestTrustHostKey{profile.id}};
        }
        if (host_key->kind == ssh::HostKeyCheck::Kind::Changed) {
            return CardAction{"Forget key", cmd::RequestForgetHostKey{profile.id}};
        }
    }
    // A reconnecting SSH card offers Cancel, which disconnects; its Warning tone would otherwise
    // give no first button.
    if (profile.kind == ConnectionKind::Ssh && card.title == ssh::kReconnecting) {
        return CardAction{"Cancel", cmd::Disconnect{}};
    }
    if (card.tone == StatusCard::Tone::Error) {
        return CardAction{"Retry", cmd::RequestConnection{profile.id}};
    }
    return std::nullopt;
}

void paint_status_card(const AppView& view, PaintContext& ctx, const StatusCard& card,
                       const actions::ConnectionProfile& profile) {
    const auto& c = ctx.colors;
    const Rect& area = ctx.content;
    ctx.scene.fill(pemu_ui::RectShape{area}, c.window_background);

    // The card is at most 460 wide and keeps 20 clear on each side: an area 400 wide gives a card
    // 360 wide with 328 for text.
    const double width = std::min(area.width() - 40, kMaxWidth);
    const double inner = width - 32; // texts stay inside the card
    // A line too long for the card wraps rather than lose words (an error message is the real
    // one); the lines below it and the buttons move down by what it adds.
    const pemu_ui::TextStyle line_style{.size = 13, .wrap_width = inner, .align = pemu_ui::TextAlign::Center};
    std::vector<double> advances;
    double lines_height = 0;
    for (const auto& line : card.lines) {
        // Each line advances at least 22; a line that wraps and measures 32 high advances 38.
        advances.push_back(std::max(kLinePitch, ctx.text.measure_styled(line, line_style).height + 6));
        lines_height += advances.back();
    }
    const double height = kBaseHeight + lines_height;
    const double left = area.x0 + (area.width() - width) / 2;
    // The card is centred vertically but starts at least 16 below the area's top, even when it is
    // taller than the area.
    const double top = area.y0 + std::max((area.height() - height) / 2, 16.0);
    ctx.scene.fill(pemu_ui::RoundedRect{Rect{left, top, left + width, top + height}, 16}, c.panel);
    const double cx = left + width / 2;
    const pemu_ui::Color tone = tone_color(c, card.tone);

    // The kind in a tinted disc, then who and where.
    const Point disc{cx, top + 68};
    ctx.scene.fill(pemu_ui::Circle{disc, 34}, pemu_ui::with_alpha(tone, 0.14));
    ctx.scene.stroke(pemu_ui::Circle{disc, 34}, 2, pemu_ui::with_alpha(tone, 0.9));
    centred(ctx, kind_short_label(profile.kind), cx, disc.y - 10, {.size = 15, .weight = FontWeight::Bold},
            c.strong_text);
    centred(ctx, profile.name, cx, top + 124, {.size = 20, .weight = FontWeight::Bold, .ellipsis_width = inner},
            c.strong_text);
    centred(ctx, fmt::format("{} \u00b7 {}", target_text(profile), kind_long_label(profile.kind)), cx, top + 154,
            {.size = 13, .ellipsis_width = inner}, c.muted_text);

    // The status pill.
    const double title_width = ctx.text.measure_weighted(card.title, 13, FontWeight::Semibold).width;
    // The pill is the title's width plus 44: the dot at 16, the title at 28, and 16 after the
    // title.
    const Rect pill{cx - (title_width + 44) / 2, top + 184, cx + (title_width + 44) / 2, top + 214};
    const double pill_centre = (pill.y0 + pill.y1) / 2;
    ctx.scene.fill(pemu_ui::RoundedRect{pill, pill.height() / 2}, pemu_ui::with_alpha(tone, 0.16));
    ctx.scene.stroke(pemu_ui::RoundedRect{pill, pill.height() / 2}, 1, pemu_ui::with_alpha(tone, 0.55));
    ctx.scene.fill(pemu_ui::Circle{{pill.x0 + 16, pill_centre}, 4}, tone);
    ctx.text.draw_text_weighted(ctx.scene, card.title, {pill.x0 + 28, pill_centre - 8}, 13, FontWeight::Semibold,
                                c.strong_text);

    // Lines start 230 below the card's top and end at 230 plus lines_height; the buttons start at
    // 244 plus lines_height, 14 below the last line.
    double line_top = top + 230;
    for (std::size_t i = 0; i < card.lines.size(); ++i) {
        // Each line is centred across the card's inner width, wrapped lines too.
        ctx.text.draw_styled(ctx.scene, card.lines[i], Point{cx - inner / 2, line_top}, line_style, c.muted_text);
        line_top += advances[i];
    }

    // The buttons: the first action and "Edit profile" when offered, "Back to list" always.
    const double button_top = top + 244 + lines_height;
    // The host-key check is asked of the controller for this profile, so a card for any status can
    // offer Trust or Forget.
    const auto first = card_first_action(card, profile, view.controller.host_key_check(profile.id));
    // With a leading button, the row starts 124 left of centre, so 104 plus a gap of 12 plus 132
    // spans cx - 124 to cx + 124. With Back to list alone it starts 66 left, half of its 132
    // width.
    double x = first || card.offers_edit ? cx - 124 : cx - 66;
    // Each call advances x by kButtonPitch, so the order of calls sets the left-to-right order.
    auto button = [&](std::string_view label, double button_width, pemu_ui::ButtonKind kind, UiCommand command) {
        paint_button(ctx, view.state, Rect{x, button_top, x + button_width, button_top + kButtonHeight}, label, kind,
                     std::move(command));
        x += kButtonPitch;
    };
    if (first) {
        button(first->label, 104, pemu_ui::ButtonKind::Secondary, first->command);
    }
    if (card.offers_edit) {
        button("Edit profile", 104, pemu_ui::ButtonKind::Secondary, cmd::EditConnection{profile.id});
    }
    // Back to list sends Disconnect, the same command as the live header's Disconnect button.
    button("Back to list", 132, pemu_ui::ButtonKind::Primary, cmd::Disconnect{});
}

} // namespace remote::app
