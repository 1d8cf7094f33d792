/*
 * Draws the open credential question as a modal panel over a scrim covering the whole window. The
 * panel's height is worked out from measured text before anything inside it is drawn, so the
 * layout sums below must match the drawing steps. The caller's TextInput is given its bounds and
 * its masking on every paint. The checkbox row is added as a hit region with ToggleRememberSecret,
 * and the buttons are given CancelCredential and AnswerCredential, the same commands
 * SemanticActions sends for the dialog's ids.
 */
#include "app/pages/CredentialDialog.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/ui/ShellChrome.h"
#include "platform/ui/Surfaces.h"

namespace remote::app {

namespace {

constexpr double kScrimAlpha = 0.62;
// kPad is the inner margin on each side, so text inside the panel gets its width minus 48.
constexpr double kPanelMinWidth = 280;
constexpr double kPanelMaxWidth = 460;
constexpr double kPad = 24;
constexpr double kFieldHeight = 40;
constexpr double kBoxSize = 18;
constexpr double kButtonRow = 40;
constexpr double kGap = 10;

// One text block is measured and later drawn with the same size and width, so its measured and
// drawn heights agree.
struct Line {
    std::string text;
    double size;
    pemu_ui::Color color;
};

} // namespace

// SSH passwords and keyboard-interactive prompts share the generic title, and the return after the
// switch also serves any value outside the listed cases.
std::string credential_title(const credentials::CredentialQuestion& question, const std::string& name) {
    using credentials::SecretKind;
    switch (question.kind) {
    case SecretKind::SshKeyPassphrase:
        return fmt::format("Unlock the key for {}", name);
    case SecretKind::VncPassword:
        return fmt::format("VNC password for {}", name);
    case SecretKind::SshPassword:
    case SecretKind::SshKeyboardInteractive:
        break;
    }
    return fmt::format("Sign in to {}", name);
}

void paint_credential_dialog(const AppView& view, PaintContext& ctx,
                             const credentials::CredentialQuestion& question,
                             const credentials::Prompt& prompt, bool remember, pemu_ui::TextInput& field,
                             const pemu_ui::Rect& bounds) {
    const auto& c = ctx.colors;
    ctx.scene.fill(pemu_ui::RectShape{bounds}, pemu_ui::with_alpha(c.scrim, kScrimAlpha));
    // The name falls back to a generic phrase when the prompt has no connection or that connection
    // is not found.
    const auto* profile =
        view.controller.prompts().connection() ? view.find(*view.controller.prompts().connection()) : nullptr;
    const std::string name = profile != nullptr ? profile->name : "this saved connection";
    // Keeps 16 pixels clear on each side but stays between 280 and 460 wide: a 400-wide window
    // gives 368, and a 1200-wide one gives 460.
    const double width = std::clamp(bounds.width() - 32, kPanelMinWidth, kPanelMaxWidth);
    const double text_width = width - 2 * kPad;

    // The server's own texts and the refusal wrap; everything is measured before the panel is
    // sized, so a long instruction grows the dialog instead of running out of it.
    std::vector<Line> lines;
    if (!question.name.empty()) {
        lines.push_back({question.name, 13, c.strong_text});
    }
    if (!question.instruction.empty()) {
        lines.push_back({question.instruction, 13, c.muted_text});
    }
    if (!question.refusal.empty()) {
        lines.push_back({question.refusal, 13, c.error});
    }
    lines.push_back({prompt.text, 13, c.strong_text});
    // Stays empty when a keyring is available, and also when none is available and no reason is
    // given.
    const std::string keyring_line = question.keyring_available ? std::string() : question.keyring_missing;
    double lines_height = 0;
    for (const auto& line : lines) {
        lines_height += ctx.text.measure(line.text, line.size, text_width).height + 6;
    }
    // With a keyring the row is the checkbox plus 8, which is 26. Without one it is the reason's
    // wrapped height plus 8, or 0 when there is no reason.
    const double keyring_height =
        question.keyring_available
            ? kBoxSize + 8
            : (keyring_line.empty() ? 0 : ctx.text.measure(keyring_line, 12.5, text_width).height + 8);
    // Mirrors the drawing below: 28 down to the title, 26 for the title, 24 for the server line,
    // each wrapped line plus 6, the field and gap, the keyring row, then 16, the 40-high button
    // row and 18 at the bottom. A step changed below without changing this sum lets content run
    // under the buttons.
    const double height =
        28 + 26 + 24 + lines_height + kFieldHeight + kGap + keyring_height + 16 + kButtonRow + 18;
    const double x0 = bounds.x0 + (bounds.width() - width) / 2;
    // A panel taller than the window is placed 16 below the window's top instead of centred above
    // it, and its bottom then passes the window's lower edge.
    const double y0 = bounds.y0 + std::max(16.0, (bounds.height() - height) / 2);
    const pemu_ui::Rect panel{x0, y0, x0 + width, y0 + height};
    pemu_ui::chrome::shell::panel_ground(ctx.scene, panel, 14);
    pemu_ui::chrome::shell::panel_border(ctx.scene, panel, 14);

    double y = y0 + 28;
    ctx.text.draw_text_weighted(ctx.scene, credential_title(question, name), {x0 + kPad, y}, 18,
                                pemu_ui::FontWeight::Medium, c.strong_text, text_width);
    y += 26;
    pemu_ui::TextStyle target_style{.size = 12.5, .ellipsis_width = text_width};
    ctx.text.draw_styled(ctx.scene, question.server, {x0 + kPad, y}, target_style, c.muted_text);
    y += 24;
    for (const auto& line : lines) {
        y += ctx.text.draw_text(ctx.scene, line.text, {x0 + kPad, y}, line.size, line.color, text_width)
                 .height +
             6;
    }

    const pemu_ui::Rect box{x0 + kPad, y, panel.x1 - kPad, y + kFieldHeight};
    pemu_ui::surface::card(ctx.scene, box, 8, c.window_background);
    ctx.scene.stroke(pemu_ui::RoundedRect{box, 8}, 2, c.focus);
    // Masking follows the prompt's echo flag on every paint, so a prompt that asks for echo shows
    // its text plainly.
    field.set_masked(!prompt.echo);
    // The field is inset 12 from the drawn box on each side so its text clears the rounded border.
    field.apply_layout_external(pemu_ui::Rect{box.x0 + 12, box.y0, box.x1 - 12, box.y1});
    field.draw(ctx.scene, ctx.text);
    y = box.y1 + kGap;

    if (question.keyring_available) {
        const pemu_ui::Rect check{x0 + kPad, y, x0 + kPad + kBoxSize, y + kBoxSize};
        const std::string label = "Remember in keyring";
        const double label_width = ctx.text.measure(label, 13).width;
        // The hit row spans the label as well and reaches 4 pixels above and below the box, so
        // clicking the text toggles too.
        const pemu_ui::Rect row{check.x0, check.y0 - 4, check.x1 + 10 + label_width, check.y1 + 4};
        // A checked box is filled with an inner mark; an unchecked one is outlined, brighter while
        // the pointer is over the whole row.
        if (remember) {
            ctx.scene.fill(pemu_ui::RoundedRect{check, 4}, c.accent);
            const pemu_ui::Rect mark{check.x0 + 5, check.y0 + 5, check.x1 - 5, check.y1 - 5};
            ctx.scene.fill(pemu_ui::RoundedRect{mark, 2}, c.strong_text);
        } else {
            ctx.scene.stroke(pemu_ui::RoundedRect{check, 4}, 1.5,
                             ctx.hovered(row, view.state) ? c.strong_text : c.muted_text);
        }
        ctx.text.draw_text(ctx.scene, label, {check.x1 + 10, check.y0}, 13, c.strong_text);
        ctx.regions.add(row, cmd::ToggleRememberSecret{});
    } else if (!keyring_line.empty()) {
        ctx.text.draw_text(ctx.scene, keyring_line, {x0 + kPad, y}, 12.5, c.muted_text, text_width);
    }

    // Anchored to the panel's bottom-right corner: Cancel 112 wide and Connect 102 wide, 12 apart,
    // inside the 16 + 40 + 18 reserved at the bottom.
    paint_button(ctx, view.state, pemu_ui::Rect{panel.x1 - 244, panel.y1 - 58, panel.x1 - 132, panel.y1 - 18},
                 "Cancel", pemu_ui::ButtonKind::Secondary, cmd::CancelCredential{});
    paint_button(ctx, view.state, pemu_ui::Rect{panel.x1 - 120, panel.y1 - 58, panel.x1 - 18, panel.y1 - 18},
                 "Connect", pemu_ui::ButtonKind::Primary, cmd::AnswerCredential{});
}

} // namespace remote::app
