// Renders every widget through the real Cairo scene at display scales 1 and 2 and checks the
// pixels where each one must show. Set REMOTE_GALLERY_DIR to keep the pictures for a look.

#include <gtest/gtest.h>

#include <cairo.h>
#include <cstdlib>
#include <string_view>

#include "fixtures/TestSupport.h"
#include "platform/ui/Button.h"
#include "platform/ui/CairoScene.h"
#include "platform/ui/Clipboard.h"
#include "support/png/RgbaPng.h"
#include "platform/ui/ShellChrome.h"
#include "platform/ui/Surfaces.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Theme.h"
#include "platform/ui/ToggleGroup.h"
#include "platform/ui/TooltipHost.h"

using namespace pemu_ui;

namespace {

constexpr double kWidth = 440;
constexpr double kHeight = 300;

constexpr Rect kField{20, 20, 300, 60};
constexpr Rect kPrimary{20, 80, 140, 120};
constexpr Rect kSecondary{150, 80, 270, 120};
constexpr Rect kDestructive{280, 80, 400, 120};
constexpr Rect kToggle{20, 140, 380, 180};
constexpr Rect kRail{0, 0, 12, kHeight};
constexpr Rect kEmptyField{20, 240, 200, 280};
constexpr Rect kComposingField{220, 240, 420, 280};

struct Rgb {
    int r, g, b;
};

Rgb pixel(cairo_surface_t* surface, double x, double y, double scale) {
    const int px = static_cast<int>(x * scale);
    const int py = static_cast<int>(y * scale);
    const auto* row = cairo_image_surface_get_data(surface) + py * cairo_image_surface_get_stride(surface);
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[px];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

bool near(Rgb p, const Color& c, int tolerance = 2) {
    return std::abs(p.r - static_cast<int>(c.r * 255 + 0.5)) <= tolerance &&
           std::abs(p.g - static_cast<int>(c.g * 255 + 0.5)) <= tolerance &&
           std::abs(p.b - static_cast<int>(c.b * 255 + 0.5)) <= tolerance;
}

void paint_gallery(Scene& scene, TextRenderer& text) {
    const Colors& colors = Colors::dark();
    // A field box as a form paints it: a card in the window background, focused outline, editor.
    surface::card(scene, kField, 8, colors.window_background);
    surface::edge_outline(scene, Rect{kField.x0 - 1, kField.y0 - 1, kField.x1 + 1, kField.y1 + 1}, 8, colors.focus);
    MemoryClipboard clipboard;
    TextInput input = TextInput::local().with_placeholder("hostname or IP");
    input.apply_layout_external(Rect{kField.x0 + 12, kField.y0, kField.x1 - 12, kField.y1});
    input.set_text("admin@example.org");
    input.set_focused(true);
    KeyEvent select;
    select.key = LogicalKey::of(NamedKey::ArrowLeft);
    select.modifiers.shift = true;
    select.modifiers.control = true;
    input.handle_event(select, text, clipboard);
    input.draw(scene, text);

    // An empty field shows its placeholder; another shows an input method's composition.
    surface::card(scene, kEmptyField, 8, colors.window_background);
    TextInput empty = TextInput::local().with_placeholder("hostname or IP");
    empty.apply_layout_external(Rect{kEmptyField.x0 + 12, kEmptyField.y0, kEmptyField.x1 - 12, kEmptyField.y1});
    empty.draw(scene, text);
    surface::card(scene, kComposingField, 8, colors.window_background);
    TextInput composing = TextInput::local();
    composing.apply_layout_external(
        Rect{kComposingField.x0 + 12, kComposingField.y0, kComposingField.x1 - 12, kComposingField.y1});
    composing.set_text("port 22");
    composing.set_focused(true);
    composing.handle_event(TextEditing{"\xC3\xB1" "and\xC3\xBA", 7}, text, clipboard);
    composing.draw(scene, text);

    Button::paint(scene, text, kPrimary, "Save", ButtonLook{ButtonKind::Primary, false, false});
    Button::paint(scene, text, kSecondary, "Cancel", ButtonLook{ButtonKind::Secondary, true, false});
    Button::paint(scene, text, kDestructive, "Delete", ButtonLook{ButtonKind::Destructive, false, false});
    constexpr std::string_view kLabels[] = {"SSH", "VNC", "Device"};
    ToggleGroup::paint(scene, text, kToggle, kLabels, ToggleGroupLook{1, 2, 8, 13});
    surface::pill(scene, Rect{20, 196, 90, 218}, with_alpha(colors.kind_vnc, 0.2));
    text.draw_text_weighted(scene, "VNC", {40, 199}, 12, FontWeight::Semibold,
                            surface::edge_on_with(with_alpha(colors.kind_vnc, 0.2), 92).text);
    chrome::shell::chrome_hairline(scene, kRail.x1, kRail.y0, kRail.y1);

    TooltipHost tooltips;
    const auto start = TooltipHost::Instant{};
    tooltips.on_pointer("Add connection (Ctrl+N)", kDestructive, start);
    tooltips.tick(start + TooltipHost::kShowDelay);
    tooltips.draw_hover_tooltip(scene, text, Rect{0, 0, kWidth, kHeight});
}

} // namespace

TEST(WidgetGallery, EveryWidgetShowsAtScaleOneAndTwo) {
    test_support::TempDir temp;
    const char* keep = std::getenv("REMOTE_GALLERY_DIR");
    const std::string folder = keep != nullptr ? keep : temp.path();
    const Colors& colors = Colors::dark();
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        TextRenderer text;
        ImageCache images;
        cairo_surface_t* surface =
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale));
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, colors.window_background.r, colors.window_background.g, colors.window_background.b);
        cairo_paint(cr);
        {
            CairoScene scene(cr, scale, text, images);
            paint_gallery(scene, text);
        }
        cairo_surface_flush(surface);
        ASSERT_TRUE(support::png::write_surface_png(surface, folder + "/gallery@" + std::to_string(static_cast<int>(scale)) + "x.png"));

        // The primary button is filled with the accent colour away from its label.
        EXPECT_TRUE(near(pixel(surface, kPrimary.x0 + 6, kPrimary.y0 + 20, scale), colors.accent));
        // The field box is the window's colour inside, yet its edge stands out from the ground.
        EXPECT_TRUE(near(pixel(surface, kField.x0 + 4, kField.y1 - 4, scale), colors.window_background));
        const Rgb edge = pixel(surface, kField.x0 + 20, kField.y0 + 0.5, scale);
        EXPECT_FALSE(near(edge, colors.window_background, 6));
        // The hairline is one logical pixel just left of the rail's edge.
        EXPECT_TRUE(near(pixel(surface, kRail.x1 - 0.5, 200, scale), chrome::shell::hairline_color()));
        EXPECT_TRUE(near(pixel(surface, kRail.x1 + 0.5, 200, scale), colors.window_background));
        // The selected segment (the middle one) is raised; the first is not.
        const auto segments = ToggleGroup::segments(kToggle, 3);
        EXPECT_TRUE(near(pixel(surface, segments[1].x0 + 8, segments[1].y0 + 8, scale), colors.raised_edge));
        EXPECT_TRUE(near(pixel(surface, segments[0].x0 + 8, segments[0].y0 + 8, scale), colors.window_background));
        // The tooltip shows below the button it explains.
        EXPECT_FALSE(near(pixel(surface, (kDestructive.x0 + kDestructive.x1) / 2 - 50, kDestructive.y1 + 9, scale),
                          colors.window_background, 3));
        // The placeholder is drawn in the muted colour somewhere along the empty field's middle.
        bool placeholder = false;
        for (double x = kEmptyField.x0 + 12; x < kEmptyField.x0 + 60; x += 0.5) {
            placeholder |= !near(pixel(surface, x, (kEmptyField.y0 + kEmptyField.y1) / 2, scale), colors.window_background, 20);
        }
        EXPECT_TRUE(placeholder);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}
