#include "app/AppDescriptor.h"

#include "app/LaunchConfig.h"
#include "app/RemoteApp.h"
#include "platform/doc/Persist.h"
#include "doc/RemoteActionKind.h"
#include "platform/ui/Theme.h"

namespace remote::app {

namespace {

/// The navigation rail's mark, a rounded screen on a small stand in the accent colour, on a
/// rounded square of the rail's panel colour. The installed icon (packaging/so.pemu.remote.svg)
/// draws the same figure on the same 128 unit grid.
void paint_app_icon(pemu_ui::Scene& scene, double side) {
    constexpr double kGrid = 128;
    const double u = side / kGrid;
    const auto& c = pemu_ui::Colors::dark();
    scene.fill(pemu_ui::RoundedRect{pemu_ui::Rect{4 * u, 4 * u, 124 * u, 124 * u}, 24 * u}, c.panel);
    scene.fill(pemu_ui::RoundedRect{pemu_ui::Rect{24 * u, 30 * u, 104 * u, 95 * u}, 12.5 * u}, c.accent);
    scene.fill(pemu_ui::RectShape{pemu_ui::Rect{49 * u, 95 * u, 79 * u, 107.5 * u}}, c.accent);
}

pemu_ui::AppDescriptor make_descriptor() {
    pemu_ui::AppDescriptor d;
    d.app_id = kAppId;
    d.window_title = kWindowTitle;
    d.review_surfaces = kReviewSurfaces;
    d.construct = [](const pemu_ui::LaunchContext& context) -> std::unique_ptr<pemu_ui::Widget> {
        return RemoteApp::create(context.review_surface);
    };
    d.construct_plain = []() -> std::unique_ptr<pemu_ui::Widget> { return RemoteApp::create_plain(); };
    d.register_actions = doc::register_action_kinds;
    d.initial_window_size = [] { return pemu_ui::Size{kInitialWidth, kInitialHeight}; };
    d.predicate = [] { return true; };
    d.paint_icon = paint_app_icon;
    d.open_document = [] { return pemu_ui::persist::open(); };
    d.switches[0] = true;
    d.switches[1] = false;
    d.switches[2] = true;
    d.switches[3] = true;
    return d;
}

} // namespace

const pemu_ui::AppDescriptor& app_descriptor() {
    static const pemu_ui::AppDescriptor descriptor = make_descriptor();
    return descriptor;
}

} // namespace remote::app
