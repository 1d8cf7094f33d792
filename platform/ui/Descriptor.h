#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/doc/Persist.h"
#include "support/Result.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Widget.h"

namespace pemu_ui {

namespace app {
class App;
}

/// What the launcher hands to the application's constructor.
struct LaunchContext {
    /// The review surface asked for on the command line (`--surface NAME`), or empty.
    std::string review_surface;
};

/// The constant record an application gives the launcher. Callbacks run on the UI thread.
struct AppDescriptor {
    std::string_view app_id;
    std::string_view window_title;
    std::span<const std::string_view> review_surfaces;
    std::function<std::unique_ptr<Widget>(const LaunchContext&)> construct;
    /// Builds the widget with no sample data and no review surface, without reading the environment.
    std::function<std::unique_ptr<Widget>()> construct_plain;
    std::function<void(app::App&)> register_actions;
    std::function<Size()> initial_window_size;
    std::function<bool()> predicate;
    /// Paints the application's icon into a square of `side` logical pixels with its top left at
    /// the origin; the window shows it and desktops match it to the installed icon. Absent: the
    /// window keeps the system's default icon.
    std::function<void(Scene& scene, double side)> paint_icon;
    /// Opens the persisted document (the toolkit's own `persist::open`).
    std::function<support::Result<persist::PersistedDocument>()> open_document;
    /// Four launcher switches; their meaning is the launcher's (unused by this launcher).
    bool switches[4] = {false, false, false, false};
};

} // namespace pemu_ui
