#include "app/pages/FormPage.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "actions/Validation.h"
#include "app/TextFields.h"
#include "platform/ui/Surfaces.h"

namespace remote::app {

using actions::AuthMethod;
using actions::ConnectionKind;

namespace {

constexpr double kMargin = 24;
constexpr double kMaxWidth = 640;
constexpr double kFieldHeight = 40;
constexpr double kLabelSize = 12;
constexpr double kSegmentHeight = 40;

std::string_view auth_label(AuthMethod auth) {
    switch (auth) {
    case AuthMethod::Password: return "Password";
    case AuthMethod::PublicKey: return "Public key";
    case AuthMethod::DeviceIdentity: return "Device identity";
    }
    return "Password";
}

double label(PaintContext& ctx, std::string_view text, double x, double y) {
    ctx.text.draw_text(ctx.scene, text, {x, y}, kLabelSize, ctx.colors.muted_text);
    return y + 20;
}

/// The validation messages the form shows now: every message after a save was tried, else
/// only those about fields the user has left (and the ones tied to no field).
std::string shown_messages(const FormState& form) {
    std::string joined;
    for (const auto& message : actions::form_problems(form.form)) {
        const bool about_name = message.starts_with("Name is required");
        const bool about_host = message.starts_with("Host is required") ||
                                message.starts_with("Pemu device node must be an exact certified endpoint id");
        const bool about_port = message.starts_with("Port");
        const bool shown = form.submit_attempted || (about_name && form.name_touched) ||
                           (about_host && form.host_touched) || (about_port && form.port_touched) ||
                           (!about_name && !about_host && !about_port);
        if (shown) {
            joined += joined.empty() ? message : " \u00b7 " + message;
        }
    }
    return joined;
}

} // namespace

void paint_form_page(const AppView& view, PaintContext& ctx, TextFields& fields) {
    const auto& c = ctx.colors;
    const auto& state = view.state;
    const auto& form = view.form;
    const auto& area = ctx.content;
    const double x0 = area.x0 + kMargin;
    const double x1 = std::min(area.x1 - kMargin, x0 + kMaxWidth);
    const bool editing = state.view.page == ViewMode::Page::EditConnection;
    double y = area.y0 + 16;
    ctx.text.draw_text_weighted(ctx.scene, editing ? "Edit connection" : "New connection", {x0, y}, 22,
                                pemu_ui::FontWeight::Bold, c.strong_text);
    y += 48;

    y = label(ctx, "Protocol", x0, y);
    static constexpr std::array<ConnectionKind, 3> kKinds = {ConnectionKind::Ssh, ConnectionKind::Vnc,
                                                             ConnectionKind::Pemu};
    static constexpr std::array<std::string_view, 3> kKindLabels = {"SSH", "VNC", "Pemu"};
    const std::array<UiCommand, 3> kind_commands = {cmd::SetKind{kKinds[0]}, cmd::SetKind{kKinds[1]},
                                                    cmd::SetKind{kKinds[2]}};
    std::optional<std::size_t> kind_index;
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i] == form.form.kind) {
            kind_index = i; // an RDP profile selects no segment
        }
    }
    paint_segments(ctx, state, pemu_ui::Rect{x0, y, x1, y + kSegmentHeight}, kKindLabels, kind_index, kind_commands);
    y += kSegmentHeight + 16;

    const bool device = form.form.kind == ConnectionKind::Pemu;
    for (int field : form.tab_order()) {
        static constexpr std::array<std::string_view, kFieldCount> kLabels = {"", "Name", "Host", "Port", "User",
                                                                             "Group"};
        y = label(ctx, field == kHostField && device ? "Device" : kLabels[static_cast<std::size_t>(field)], x0, y);
        paint_field(ctx, state, fields, field, pemu_ui::Rect{x0, y, x1, y + kFieldHeight});
        y += kFieldHeight + 12;
    }

    if (device) {
        y = label(ctx, "Discovered Pemu devices", x0, y);
        for (std::size_t i = 0; i < view.devices.size(); ++i) {
            const auto& d = view.devices[i];
            const pemu_ui::Rect row{x0, y, x1, y + 36};
            const bool picked = d.endpoint_id == form.form.host;
            pemu_ui::surface::card(ctx.scene, row, 8,
                                   picked ? c.raised_edge : (ctx.hovered(row, state) ? c.panel : c.window_background));
            if (picked) {
                pemu_ui::surface::edge_outline(ctx.scene, row, 8, c.focus);
            }
            ctx.scene.fill(pemu_ui::Circle{{row.x0 + 16, row.y0 + 18}, 4}, d.online ? c.online : c.muted_text);
            ctx.text.draw_text_weighted(ctx.scene, d.name, {row.x0 + 30, row.y0 + 10}, 13,
                                        pemu_ui::FontWeight::Semibold, c.strong_text);
            ctx.regions.add(row, cmd::PickDiscoveredDevice{i});
            y += 44;
        }
        y += 8;
    }

    y = label(ctx, "Authentication", x0, y);
    std::vector<std::string_view> auth_labels;
    std::vector<UiCommand> auth_commands;
    std::optional<std::size_t> auth_index;
    for (AuthMethod auth : actions::allowed_auth(form.form.kind)) {
        if (auth == form.form.auth) {
            auth_index = auth_labels.size();
        }
        auth_labels.push_back(auth_label(auth));
        auth_commands.emplace_back(cmd::SetAuth{auth});
    }
    paint_segments(ctx, state, pemu_ui::Rect{x0, y, x1, y + kSegmentHeight}, auth_labels, auth_index, auth_commands);
    y += kSegmentHeight + 16;

    const std::string messages = shown_messages(form);
    if (messages.empty()) {
        ctx.text.draw_text(ctx.scene, "Enter a name and target to save this connection.", {x0, y}, 12.5,
                           c.muted_text, x1 - x0);
    } else {
        ctx.text.draw_text(ctx.scene, messages, {x0, y}, 12.5, c.error, x1 - x0);
    }
    y += 28;

    paint_button(ctx, state, pemu_ui::Rect{x1 - 120, y, x1, y + 40}, "Save", pemu_ui::ButtonKind::Primary, cmd::SaveForm{});
    paint_button(ctx, state, pemu_ui::Rect{x1 - 230, y, x1 - 132, y + 40}, "Cancel", pemu_ui::ButtonKind::Secondary, cmd::CancelForm{});
    if (editing && state.view.connection) {
        paint_button(ctx, state, pemu_ui::Rect{x0, y, x0 + 120, y + 40}, "Delete", pemu_ui::ButtonKind::Destructive,
                     cmd::RequestDelete{*state.view.connection});
    }
}

} // namespace remote::app
