/*
 * Paints the new or edit connection form as one centred column laid out from top to bottom. Each
 * section helper draws at Column::y and moves it past what it drew, so the order of calls in
 * paint_form_page is the vertical order on screen. The sections shown depend on the form's kind.
 * Pemu shows discovered devices and device identity instead of user, group and authentication. VNC
 * shows a group and a picture choice, and RDP opens with a warning notice. The measured height of
 * the message line decides where the buttons sit.
 */
#include "app/pages/FormPage.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "actions/Validation.h"
#include "app/OwnDeviceId.h"
#include "app/TextFields.h"
#include "app/pages/ListRows.h"
#include "platform/ui/Surfaces.h"

namespace remote::app {

using actions::AuthMethod;
using actions::ConnectionKind;
using pemu_ui::FontWeight;
using pemu_ui::Rect;

namespace {

constexpr double kControlHeight = 40;
/// From the top of a control to the top of the next section.
constexpr double kControlPitch = 56;
constexpr double kRadius = 8;
/// The least space between the message line and the buttons below it.
constexpr double kButtonGap = 28;
/// Space kept under a message that wraps before the buttons start.
constexpr double kMessageClearance = 12;
/// A note under a control (a device id in groups): its text size and the space above it.
constexpr double kNoteSize = 12;
constexpr double kNoteGap = 6;

// The return after the switch serves any value outside the listed methods.
std::string_view auth_label(AuthMethod auth) {
    switch (auth) {
    case AuthMethod::Password: return "Password";
    case AuthMethod::PublicKey: return "Public key";
    case AuthMethod::DeviceIdentity: return "Device identity";
    }
    return "Password";
}

/// Lays the form out top to bottom: `y` is where the next section starts.
struct Column {
    double left = 0;
    double right = 0;
    double y = 0;

    [[nodiscard]] double width() const { return right - left; }
};

/// A section label at the column's y; returns the top of the control under it.
double section_label(PaintContext& ctx, const Column& col, std::string_view text) {
    const auto size = ctx.text.draw_text_weighted(ctx.scene, text, {col.left, col.y}, 12, FontWeight::Semibold,
                                                  ctx.colors.muted_text);
    // The label's drawn height plus 4 gives the control's top, so a taller label font moves every
    // control below it.
    return col.y + size.height + 4;
}

void paint_protocol(const AppView& view, PaintContext& ctx, Column& col) {
    static constexpr std::array<ConnectionKind, 3> kKinds = {ConnectionKind::Ssh, ConnectionKind::Vnc,
                                                             ConnectionKind::Pemu};
    static constexpr std::array<std::string_view, 3> kLabels = {"SSH", "VNC", "Pemu"};
    // Index i of kKinds, kLabels and commands describes the same segment, so the three arrays must
    // keep one order.
    const std::array<UiCommand, 3> commands = {cmd::SetKind{kKinds[0]}, cmd::SetKind{kKinds[1]},
                                               cmd::SetKind{kKinds[2]}};
    const auto found = std::find(kKinds.begin(), kKinds.end(), view.form.form.kind);
    // An RDP profile selects no segment.
    const auto selected = found == kKinds.end() ? std::nullopt
                                                : std::optional<std::size_t>(static_cast<std::size_t>(found - kKinds.begin()));
    const double top = section_label(ctx, col, "Protocol");
    // The segment row spans the whole column; the next section starts one pitch below its top.
    paint_segments(ctx, view.state, Rect{col.left, top, col.right, top + kControlHeight}, kLabels, selected, commands);
    col.y = top + kControlPitch;
}

void paint_rdp_notice(PaintContext& ctx, Column& col) {
    const auto& c = ctx.colors;
    // A fixed 54-high warning card; the 66 added to col.y leaves 12 below it.
    const Rect card{col.left, col.y, col.right, col.y + 54};
    ctx.scene.fill(pemu_ui::RoundedRect{card, kRadius}, pemu_ui::with_alpha(c.warning, 0.12));
    ctx.scene.stroke(pemu_ui::RoundedRect{card, kRadius}, 1, c.warning);
    ctx.text.draw_text_weighted(ctx.scene, "Legacy RDP profile", {col.left + 12, col.y + 9}, 12, FontWeight::Semibold,
                                c.strong_text);
    ctx.text.draw_text(ctx.scene, "RDP has no client backend here. Select SSH, VNC, or Pemu to migrate this profile.",
                       {col.left + 12, col.y + 29}, 11.5, c.muted_text, col.width() - 24);
    col.y += 66;
}

// Rows are 36 tall on a 44 pitch. A row whose endpoint equals the form's host is drawn raised, so
// the host field's value is what marks a device as picked. Each row's region carries its index
// into view.devices, the index PickDiscoveredDevice also gets from SemanticActions.
void paint_discovered_devices(const AppView& view, PaintContext& ctx, Column& col) {
    const auto& c = ctx.colors;
    constexpr double kRowHeight = 36;
    constexpr double kRowPitch = 44;
    double top = section_label(ctx, col, "Discovered Pemu devices");
    // Starts at the label's bottom, so an empty device list leaves only the label and 8 pixels of
    // space.
    double after_rows = top;
    for (std::size_t i = 0; i < view.devices.size(); ++i) {
        const auto& device = view.devices[i];
        const Rect row{col.left, top, col.right, top + kRowHeight};
        const double centre = top + kRowHeight / 2;
        if (device.endpoint_id == view.form.form.host) {
            pemu_ui::surface::card(ctx.scene, row, kRadius, c.raised_edge);
            pemu_ui::surface::edge_outline(ctx.scene, row, kRadius, pemu_ui::Colors::lift(c.raised_edge));
        } else {
            pemu_ui::surface::card(ctx.scene, row, kRadius,
                                   ctx.hovered(row, view.state) ? c.panel : c.window_background);
        }
        ctx.scene.fill(pemu_ui::Circle{{col.left + 16, centre}, 4}, device.online ? c.online : c.muted_text);
        ctx.text.draw_text_weighted(ctx.scene, device.name, {col.left + 30, centre - 8}, 13, FontWeight::Semibold,
                                    c.strong_text);
        // A device claimed by several endpoints shows a warning in place of its short endpoint.
        if (device.conflicting) {
            ctx.text.draw_text(ctx.scene, kClaimedBySeveral, {col.right - 160, centre - 7}, 12, c.warning);
        } else {
            ctx.text.draw_text(ctx.scene, short_endpoint(device.endpoint_id), {col.right - 160, centre - 7}, 12,
                               c.muted_text);
        }
        ctx.regions.add(row, cmd::PickDiscoveredDevice{i});
        after_rows = row.y1;
        top += kRowPitch;
    }
    col.y = after_rows + 8;
}

// For a device the host field takes the whole row and its id in groups may follow as a note.
// Otherwise host and port share the row, with the port 118 wide and 12 to its right.
void paint_name_and_target(const AppView& view, PaintContext& ctx, TextFields& fields, Column& col, bool device) {
    double top = section_label(ctx, col, "Name");
    paint_field(ctx, view.state, fields, kNameField, Rect{col.left, top, col.right, top + kControlHeight});
    col.y = top + kControlPitch;

    top = section_label(ctx, col, device ? "Device node" : "Host");
    if (device) {
        paint_field(ctx, view.state, fields, kHostField, Rect{col.left, top, col.right, top + kControlHeight});
        // The field scrolls a long id out of sight; its whole id in groups is read by eye.
        if (const std::string grouped = grouped_endpoint(view.form.form.host); !grouped.empty()) {
            const double below = top + kControlHeight + kNoteGap;
            const auto size = ctx.text.draw_text(ctx.scene, grouped, {col.left, below}, kNoteSize,
                                                 ctx.colors.muted_text, col.width());
            // Moving top down by the note's height plus its gap makes the next section start below
            // the note, not over it.
            top += size.height + kNoteGap;
        }
    } else {
        paint_field(ctx, view.state, fields, kHostField, Rect{col.left, top, col.right - 130, top + kControlHeight});
        paint_field(ctx, view.state, fields, kPortField, Rect{col.right - 118, top, col.right, top + kControlHeight});
    }
    col.y = top + kControlPitch;
}

void paint_device_identity(const AppView& view, PaintContext& ctx, Column& col) {
    const double top = section_label(ctx, col, "Authentication");
    const Rect card{col.left, top, col.right, top + kControlHeight};
    // The card is drawn without a hit region; device identity is the only method here, so nothing
    // is offered to choose.
    ctx.scene.fill(pemu_ui::RoundedRect{card, kRadius}, pemu_ui::with_alpha(ctx.colors.accent, 0.1));
    ctx.text.draw_text(ctx.scene,
                       "Authenticated by Pemu device identity over the P2P fabric \u2014 no password needed.",
                       {col.left + 12, top + kControlHeight / 2 - 7}, 12.5, ctx.colors.muted_text, col.width() - 24);
    col.y = top + kControlPitch;

    // The id the device's host asks its owner to allow: shown here so the two can be compared.
    // The groups get a line of their own, so they are never broken across two.
    const auto& own = view.state.own_device;
    // Nothing about this device is drawn until its id has been looked up.
    if (!own.looked_up()) {
        return;
    }
    // Grouped ids get a "This device" label; when there are none the problem text is drawn at
    // col.y with no label.
    const double line = own.grouped.empty() ? col.y : section_label(ctx, col, "This device");
    const auto size = ctx.text.draw_text(ctx.scene, own.grouped.empty() ? own.problem : own.grouped,
                                         {col.left, line}, kNoteSize, ctx.colors.muted_text, col.width());
    // Adding kControlPitch minus kControlHeight, which is 16, leaves the same space after this
    // text as after a control.
    col.y = line + size.height + kControlPitch - kControlHeight;
}

void paint_auth(const AppView& view, PaintContext& ctx, Column& col) {
    std::vector<std::string_view> labels;
    std::vector<UiCommand> commands;
    std::optional<std::size_t> selected;
    // Only the methods allowed_auth gives for the form's kind are offered. If the form's auth is
    // not among them, `selected` stays empty and no segment is marked.
    for (AuthMethod auth : actions::allowed_auth(view.form.form.kind)) {
        if (auth == view.form.form.auth) {
            selected = labels.size();
        }
        labels.push_back(auth_label(auth));
        commands.emplace_back(cmd::SetAuth{auth});
    }
    const double top = section_label(ctx, col, "Authentication");
    paint_segments(ctx, view.state, Rect{col.left, top, col.right, top + kControlHeight}, labels, selected, commands);
    col.y = top + kControlPitch;
}

void paint_picture(const AppView& view, PaintContext& ctx, Column& col) {
    std::vector<std::string_view> labels;
    std::vector<UiCommand> commands;
    std::optional<std::size_t> selected;
    // Every quality is listed; `selected` is the position of the form's picture in that list.
    for (auto picture : actions::kAllPictureQualities) {
        if (picture == view.form.form.picture) {
            selected = labels.size();
        }
        labels.push_back(actions::picture_label(picture));
        commands.emplace_back(cmd::SetPicture{picture});
    }
    const double top = section_label(ctx, col, "Picture");
    paint_segments(ctx, view.state, Rect{col.left, top, col.right, top + kControlHeight}, labels, selected, commands);
    col.y = top + kControlPitch;
}

/// The validation line; returns its height.
double paint_messages(const AppView& view, PaintContext& ctx, const Column& col) {
    const std::string messages = view.form.shown_messages();
    // With no messages a muted hint is drawn, and its height is still returned, so the buttons are
    // placed by the same rule.
    if (messages.empty()) {
        return ctx.text
            .draw_text(ctx.scene, "Enter a name and target to save this connection.", {col.left, col.y}, 12.5,
                       ctx.colors.muted_text, col.width())
            .height;
    }
    return ctx.text.draw_text(ctx.scene, messages, {col.left, col.y}, 12.5, ctx.colors.offline, col.width()).height;
}

void paint_buttons(const AppView& view, PaintContext& ctx, const Column& col, double b) {
    const auto& state = view.state;
    // Save is 120 wide at the right edge, with Cancel 98 wide to its left and 12 between them.
    paint_button(ctx, state, Rect{col.right - 120, b, col.right, b + kControlHeight}, "Save",
                 pemu_ui::ButtonKind::Primary, cmd::SaveForm{});
    paint_button(ctx, state, Rect{col.right - 230, b, col.right - 132, b + kControlHeight}, "Cancel",
                 pemu_ui::ButtonKind::Secondary, cmd::CancelForm{});
    // Delete appears only when editing a connection that has an id, and it carries RequestDelete
    // for that id.
    if (state.view.page == ViewMode::Page::EditConnection && state.view.connection) {
        paint_button(ctx, state, Rect{col.left, b, col.left + 120, b + kControlHeight}, "Delete",
                     pemu_ui::ButtonKind::Destructive, cmd::RequestDelete{*state.view.connection});
    }
}

} // namespace

// Centres a column at most 560 wide with at least 24 on each side: content 800 wide gives 560
// starting at x0+120, and 400 wide gives 352 starting at x0+24.
FormColumn form_column(const Rect& content) {
    const double cw = content.width();
    const double width = std::min(cw - 48, 560.0);
    const double left = content.x0 + (cw - width) / 2;
    return FormColumn{left, left + width};
}

void paint_form_page(const AppView& view, PaintContext& ctx, TextFields& fields) {
    const Rect& area = ctx.content;
    // New and edit share this page; only the title here and the Delete button in paint_buttons
    // differ.
    const bool editing = view.state.view.page == ViewMode::Page::EditConnection;
    ctx.text.draw_text_weighted(ctx.scene, editing ? "Edit connection" : "New connection",
                                {area.x0 + 24, area.y0 + 18}, 22, FontWeight::Bold, ctx.colors.strong_text);

    const auto [left, right] = form_column(area);
    // The first section starts 72 below the content's top, under the 22-point title drawn at 18.
    Column col{left, right, area.y0 + 72};
    paint_protocol(view, ctx, col);

    const ConnectionKind kind = view.form.form.kind;
    const bool device = kind == ConnectionKind::Pemu;
    // The RDP notice comes straight under the protocol segments, which select nothing for an RDP
    // profile.
    if (kind == ConnectionKind::Rdp) {
        paint_rdp_notice(ctx, col);
    }
    if (device) {
        paint_discovered_devices(view, ctx, col);
    }
    paint_name_and_target(view, ctx, fields, col, device);

    // The row after the target: a group alone for VNC, device identity for Pemu, and user and
    // group side by side for the rest, each half of the width minus 12.
    if (kind == ConnectionKind::Vnc) {
        const double top = section_label(ctx, col, "Group");
        paint_field(ctx, view.state, fields, kGroupField, Rect{col.left, top, col.right, top + kControlHeight});
        col.y = top + kControlPitch;
    } else if (device) {
        paint_device_identity(view, ctx, col);
    } else {
        const double top = section_label(ctx, col, "User");
        const double w = col.width();
        paint_field(ctx, view.state, fields, kUserField, Rect{col.left, top, col.left + (w - 12) / 2, top + kControlHeight});
        paint_field(ctx, view.state, fields, kGroupField,
                    Rect{col.left + (w + 12) / 2, top, col.right, top + kControlHeight});
        col.y = top + kControlPitch;
    }
    // Pemu skips the method choice because device identity already covers its authentication.
    if (!device) {
        paint_auth(view, ctx, col);
    }
    if (kind == ConnectionKind::Vnc) {
        paint_picture(view, ctx, col);
    }

    // Messages that wrap push the buttons down rather than run under them.
    const double message_height = paint_messages(view, ctx, col);
    // The buttons start kButtonGap below the message's top, or lower once the message is taller
    // than 16: a 40-high message puts them 52 below it.
    paint_buttons(view, ctx, col, col.y + std::max(kButtonGap, message_height + kMessageClearance));
}

} // namespace remote::app
