#include "platform/ui/Headless.h"

#include <cmath>

#include <cairo.h>
#include <fmt/format.h>

#include "platform/actions/ActionHost.h"
#include "platform/actions/App.h"
#include "platform/doc/Document.h"
#include "support/CDeleter.h"
#include "platform/ui/AppSetup.h"
#include "platform/ui/CairoScene.h"
#include "support/png/RgbaPng.h"
#include "platform/ui/Theme.h"

namespace pemu_ui::launch {

namespace {

using SurfacePtr = support::CHandle<cairo_surface_t, &cairo_surface_destroy>;
using ContextPtr = support::CHandle<cairo_t, &cairo_destroy>;

// Animations run on a simulated clock, so this bounds the work, not the time.
constexpr int kMaxSettleFrames = 240;
constexpr auto kSimulatedFrame = std::chrono::milliseconds(16);

} // namespace

support::Result<void> render_screenshot(const AppDescriptor& descriptor, const LaunchOptions& options) {
    Size size = descriptor.initial_window_size ? descriptor.initial_window_size() : Size{1280, 800};
    if (options.width > 0) {
        size = Size{static_cast<double>(options.width), static_cast<double>(options.height)};
    }
    const int pixel_width = static_cast<int>(std::ceil(size.width * options.scale));
    const int pixel_height = static_cast<int>(std::ceil(size.height * options.scale));
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixel_width, pixel_height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return support::fail(fmt::format("cannot render a {}x{} picture", pixel_width, pixel_height));
    }

    AppSetup setup(descriptor, LaunchContext{options.surface});
    doc::Document document;
    if (ActionHost* host = setup.widget().action_host()) {
        host->bind(setup.app().action_registry(), document);
    }
    // A screenshot never reads or changes the user's real clipboard.
    TextRenderer text;
    MemoryClipboard clipboard;
    setup.widget().attach_services(WindowServices{text, clipboard});
    setup.widget().document_changed(document);
    setup.widget().apply_layout(Rect{0, 0, size.width, size.height}, options.scale);

    ImageCache images;
    auto now = Clock::now();
    for (int frame = 0; frame < kMaxSettleFrames; ++frame) {
        setup.widget().tick(now);
        ContextPtr cr(cairo_create(surface.get()));
        const Color& ground = Colors::dark().window_background;
        cairo_set_source_rgb(cr.get(), ground.r, ground.g, ground.b);
        cairo_paint(cr.get());
        CairoScene scene(cr.get(), options.scale, text, images);
        setup.widget().paint(scene, text);
        setup.widget().clear_repaint();
        images.end_frame();
        if (!setup.widget().needs_repaint() && !setup.widget().wants_another_frame()) {
            break;
        }
        now += kSimulatedFrame;
    }
    cairo_surface_flush(surface.get());
    return support::png::write_surface_png(surface.get(), *options.screenshot_path);
}

} // namespace pemu_ui::launch
