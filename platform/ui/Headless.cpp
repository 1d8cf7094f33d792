#include "platform/ui/Headless.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <cairo.h>
#include <fmt/format.h>

#include "platform/actions/ActionHost.h"
#include "platform/actions/App.h"
#include "platform/doc/Document.h"
#include "support/CDeleter.h"
#include "platform/ui/AccessNode.h"
#include "platform/ui/AppSetup.h"
#include "platform/ui/CairoScene.h"
#include "support/png/RgbaPng.h"
#include "platform/ui/Theme.h"

namespace pemu_ui::launch {

namespace {

using SurfacePtr = support::CHandle<cairo_surface_t, &cairo_surface_destroy>;
using ContextPtr = support::CHandle<cairo_t, &cairo_destroy>;
using FilePtr = support::CHandle<std::FILE, &std::fclose>;

// Animations run on a simulated clock, so this bounds the work, not the time.
constexpr int kMaxSettleFrames = 240;
constexpr auto kSimulatedFrame = std::chrono::milliseconds(16);

/// Paints frames on the simulated clock until the widget neither needs a repaint nor wants
/// another frame, so the last paint is the settled frame.
void paint_until_settled(Widget& widget, cairo_surface_t* surface, double scale, TextRenderer& text) {
    ImageCache images;
    auto now = Clock::now();
    for (int frame = 0; frame < kMaxSettleFrames; ++frame) {
        widget.tick(now);
        ContextPtr cr(cairo_create(surface));
        const Color& ground = Colors::dark().window_background;
        cairo_set_source_rgb(cr.get(), ground.r, ground.g, ground.b);
        cairo_paint(cr.get());
        CairoScene scene(cr.get(), scale, text, images);
        widget.paint(scene, text);
        widget.clear_repaint();
        images.end_frame();
        if (!widget.needs_repaint() && !widget.wants_another_frame()) {
            break;
        }
        now += kSimulatedFrame;
    }
    cairo_surface_flush(surface);
}

/// The tree as one line of JSON and a newline; the bounds in it are those of the last paint.
std::string accessibility_dump(const Widget& widget) {
    const auto root = widget.accessibility_node();
    return (root ? access_tree_json(*root) : std::string("null")) + "\n";
}

/// Writes `bytes` to `path` as given (a plain write, so a device such as /dev/stdout works too).
support::Result<void> write_text_file(const std::string& path, std::string_view bytes) {
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return support::fail(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    const int write_errno = errno;
    // Closing flushes the buffer, so a full disk may only show here.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written) {
        return support::fail(fmt::format("cannot write {}: {}", path, std::strerror(write_errno)));
    }
    if (!closed) {
        return support::fail(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    }
    return {};
}

} // namespace

support::Result<void> render_headless(const AppDescriptor& descriptor, const LaunchOptions& options) {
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
    // A headless run never reads or changes the user's real clipboard.
    TextRenderer text;
    MemoryClipboard clipboard;
    setup.widget().attach_services(WindowServices{text, clipboard});
    setup.widget().document_changed(document);
    setup.widget().apply_layout(Rect{0, 0, size.width, size.height}, options.scale);
    paint_until_settled(setup.widget(), surface.get(), options.scale, text);

    if (options.screenshot_path) {
        if (auto written = support::png::write_surface_png(surface.get(), *options.screenshot_path); !written) {
            return written;
        }
    }
    if (options.accessibility_path) {
        return write_text_file(*options.accessibility_path, accessibility_dump(setup.widget()));
    }
    return {};
}

} // namespace pemu_ui::launch
