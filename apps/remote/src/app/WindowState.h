#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "actions/ConnectionProfile.h"
#include "app/OwnDeviceId.h"
#include "app/RowMetrics.h"
#include "app/ViewMode.h"
#include "app/shell/NavigationFlap.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Scene.h"
#include "vt/TerminalSelection.h"

namespace remote::app {

/// Index of the list's search box among the window's text fields; 1 to 5 are the form's.
inline constexpr int kSearchField = 0;
inline constexpr int kFieldCount = 6;

/// The remote side's pointer shape, drawn by the window at the pointer so the pointer moves
/// without waiting for the remote side. An image of no pixels hides the pointer.
struct RemotePointerShape {
    pemu_ui::Image image;
    double hot_x = 0; ///< remote pixels from the shape's left to its point
    double hot_y = 0;
};

/// The window's own state: what is shown, what is selected and focused, and the shell's
/// geometry and motion. The command dispatcher and the session controller's context are the
/// only writers; pages and the shell's painting read it. (The notice belongs to the session
/// controller.) UI thread only.
struct WindowState {
    using Clock = std::chrono::steady_clock;

    /// A window narrower than this overlays the rail instead of making room for it.
    static constexpr double kNarrowWidth = 720.0;

    pemu_ui::Rect bounds;
    pemu_ui::Point pointer;
    bool narrow = false;
    ViewMode view;
    std::optional<actions::ConnectionId> selection;
    /// The text field holding keyboard focus (0 search, 1 to 5 form fields).
    std::optional<int> focused_field;
    std::string search;
    bool fullscreen = false;
    bool scale_to_fit = true;
    NavigationFlap flap;
    /// Set by the review surfaces "narrow" (closed) and "narrow-open" (open); applied and
    /// cleared by the next layout.
    std::optional<bool> pending_flap_request;
    bool reduced_motion = false;
    double list_scroll = 0.0;
    double list_scroll_max = 0.0;
    /// The List page's row sizes and the top of its rows as last painted, for scrolling a
    /// row into view from the keyboard.
    RowMetrics row_metrics;
    double list_top = 0.0;
    double list_bottom = 0.0;
    Clock::time_point last_frame = Clock::now();
    bool dirty = true;

    /// The last remote picture and the counter that gives each new picture its id.
    std::optional<pemu_ui::Image> remote_image;
    std::uint64_t image_ids = 0;
    /// The remote pointer shape (VNC servers that send one) and the serial it came with.
    std::optional<RemotePointerShape> remote_pointer;
    std::uint64_t remote_pointer_serial = 0;
    /// Where the last paint put the picture: the whole picture as placed, and the part of it
    /// inside the view (none when no picture was painted).
    std::optional<pemu_ui::Rect> picture_drawn;
    std::optional<pemu_ui::Rect> picture_visible;
    /// The buttons held down since a press over the picture, as an RFB mask (1 left, 2
    /// middle, 4 right): what a VNC pointer event carries. While any is held the session
    /// keeps the pointer, so moves and the release arrive even outside the picture.
    std::uint8_t picture_buttons = 0;

    /// The terminal's font size in logical pixels (its cells follow it).
    double terminal_font_size = 14; // kTerminalFontDefault
    /// The terminal's bell count as last seen, and when its flash ends (none: no flash). The
    /// flash ends at the first poll after that instant; a live session is polled at frame pace,
    /// so no timer of its own keeps the window awake.
    std::uint64_t bell_seen = 0;
    /// Scrollback lines the terminal view is moved up by; new output and typing bring it back to 0.
    std::size_t terminal_scroll = 0;
    /// The terminal text the user selected with the pointer; painted highlighted.
    vt::TerminalSelection terminal_selection;
    /// Where the last paint put the terminal (none when it painted none), for the pointer.
    std::optional<pemu_ui::Rect> terminal_area;
    std::optional<Clock::time_point> bell_flash_until;
    /// Blinking text: hidden during the off phase; `blink_next` is when the phase changes, set
    /// only while blinking text is shown, so nothing wakes an idle window that shows none.
    bool blink_hidden = false;
    std::optional<Clock::time_point> blink_next;

    /// This machine's device id, shown on the device form; looked up once at launch.
    OwnDeviceId own_device;

    [[nodiscard]] bool flap_open() const { return flap.target(narrow); }
    [[nodiscard]] bool on_page(ViewMode::Page page) const { return view.page == page; }
    [[nodiscard]] bool on_form_page() const {
        return view.page == ViewMode::Page::NewConnection || view.page == ViewMode::Page::EditConnection;
    }
};

} // namespace remote::app
