#pragma once

#include <optional>

#include "app/SessionSlot.h"
#include "app/pages/PageContext.h"
#include "app/pages/RemoteScreen.h"

namespace remote::app {

/// Takes what the live session produced since the last look: drains SSH output into the
/// terminal, or adopts the newest remote picture under a fresh image id. Returns true when
/// something changed.
bool refresh_session_image(SessionSlot& slot, WindowState& state);

/// What the Session page leaves for input routing: where the remote picture was painted.
struct SessionLayout {
    std::optional<PicturePlacement> picture;
    /// Where the terminal was painted, when it was.
    std::optional<pemu_ui::Rect> terminal;
};

/// The Session page: "Connection no longer exists.", a status card while the session is not
/// live, or the live view: the header with its buttons over the terminal or the remote screen
/// (no header in fullscreen, and a hint how to leave it).
SessionLayout paint_session_page(const AppView& view, PaintContext& ctx);

/// Where the live view goes inside the page's `content`: under the header, or all of it in
/// fullscreen.
[[nodiscard]] pemu_ui::Rect live_view_area(const pemu_ui::Rect& content, bool fullscreen);

} // namespace remote::app
