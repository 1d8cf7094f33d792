/*
 * Draws a pending confirmation as a fixed-height panel centred over a window-wide scrim. texts_for
 * chooses the title, body and confirm label from the confirmation's kind, and the two buttons
 * carry CancelPending and ConfirmPending, the commands SemanticActions sends for the dialog's two
 * ids. Delete gets a destructive confirm button and every other kind gets a primary one.
 */
#include "app/pages/DialogPage.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/pages/ListRows.h"
#include "platform/ui/ShellChrome.h"

namespace remote::app {

namespace {

constexpr double kScrimAlpha = 0.62;
constexpr double kPanelMinWidth = 280;
constexpr double kPanelMaxWidth = 460;
// The height is fixed, and the body's wrapped height is not measured.
constexpr double kPanelHeight = 224;

struct DialogTexts {
    std::string title;
    std::string body;
    std::string confirm;
};

// Trusting a key puts the observed algorithm and fingerprint in the body, so they can be compared
// out of band before confirming. A kind outside the switch gives empty texts.
DialogTexts texts_for(const PendingConfirmation& confirmation, const std::string& name) {
    using Kind = PendingConfirmation::Kind;
    switch (confirmation.kind) {
    case Kind::Connect:
        return {fmt::format("Connect to {}?", name),
                "This opens a live remote session. Remote will recheck the saved target and access before anything "
                "is sent.",
                "Connect"};
    case Kind::TrustHostKey:
        return {fmt::format("Trust SSH key for {}?", name),
                fmt::format("Verify this out of band before trusting: {} {}. This pin is private to this device.",
                            confirmation.observed.algorithm, confirmation.observed.fingerprint),
                "Trust key"};
    case Kind::ForgetHostKey:
        return {fmt::format("Forget SSH key for {}?", name),
                "This removes only this device's saved host-key pin. Reconnect to inspect and explicitly trust a "
                "replacement key.",
                "Forget key"};
    case Kind::Delete:
        return {fmt::format("Delete {}?", name),
                "This removes the shared saved profile from Remote. It does not modify the remote machine.", "Delete"};
    }
    return {};
}

} // namespace

void paint_confirmation(const AppView& view, PaintContext& ctx, const PendingConfirmation& confirmation,
                        const pemu_ui::Rect& bounds) {
    const auto& c = ctx.colors;
    ctx.scene.fill(pemu_ui::RectShape{bounds}, pemu_ui::with_alpha(c.scrim, kScrimAlpha));
    // Without a found profile the name falls back to a generic phrase, and the target line below
    // is left out.
    const auto* profile = view.find(confirmation.connection);
    const std::string name = profile != nullptr ? profile->name : "this saved connection";
    const auto texts = texts_for(confirmation, name);

    // Same width rule as the credential dialog. Centring has no lower bound, so in a window
    // shorter than 224 the panel's top lies above the window's top.
    const double width = std::clamp(bounds.width() - 32, kPanelMinWidth, kPanelMaxWidth);
    const double x0 = bounds.x0 + (bounds.width() - width) / 2;
    const double y0 = bounds.y0 + (bounds.height() - kPanelHeight) / 2;
    const pemu_ui::Rect panel{x0, y0, x0 + width, y0 + kPanelHeight};
    pemu_ui::chrome::shell::panel_ground(ctx.scene, panel, 14);
    pemu_ui::chrome::shell::panel_border(ctx.scene, panel, 14);
    // Text is inset 24 on each side, hence width minus 48; the title sits 28, the target 58 and
    // the body 92 below the panel's top.
    ctx.text.draw_text_weighted(ctx.scene, texts.title, {x0 + 24, y0 + 28}, 18, pemu_ui::FontWeight::Medium,
                                c.strong_text, width - 48);
    if (profile != nullptr) {
        pemu_ui::TextStyle target_style{.size = 12.5, .ellipsis_width = width - 48};
        ctx.text.draw_styled(ctx.scene, target_text(*profile), {x0 + 24, y0 + 58}, target_style, c.muted_text);
    }
    ctx.text.draw_text(ctx.scene, texts.body, {x0 + 24, y0 + 92}, 13, c.strong_text, width - 48);
    // Anchored to the panel's bottom-right corner: Cancel 112 wide and the confirm button 102
    // wide, 12 apart and 18 above the bottom edge.
    paint_button(ctx, view.state, pemu_ui::Rect{panel.x1 - 244, panel.y1 - 58, panel.x1 - 132, panel.y1 - 18},
                 "Cancel", pemu_ui::ButtonKind::Secondary, cmd::CancelPending{});
    paint_button(ctx, view.state, pemu_ui::Rect{panel.x1 - 120, panel.y1 - 58, panel.x1 - 18, panel.y1 - 18},
                 texts.confirm,
                 confirmation.kind == PendingConfirmation::Kind::Delete ? pemu_ui::ButtonKind::Destructive
                                                                        : pemu_ui::ButtonKind::Primary,
                 cmd::ConfirmPending{});
}

} // namespace remote::app
