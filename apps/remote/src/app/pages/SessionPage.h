#pragma once

#include "app/SessionSlot.h"
#include "app/pages/PageContext.h"

namespace remote::app {

/// Takes what the live session produced since the last paint: drains SSH output into the
/// terminal, or adopts the newest remote picture. Returns true when something changed.
bool refresh_session_image(SessionSlot& slot, WindowState& state);

/// The Session page: the connection's name and status, its message, the actions that fit the
/// status, and the terminal text or the remote picture.
void paint_session_page(const AppView& view, PaintContext& ctx);

} // namespace remote::app
