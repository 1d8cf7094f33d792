#include "app/AppDescriptor.h"

#include "app/LaunchConfig.h"
#include "app/RemoteApp.h"
#include "platform/doc/Persist.h"
#include "doc/RemoteActionKind.h"

namespace remote::app {

namespace {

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
