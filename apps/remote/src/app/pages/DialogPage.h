#pragma once

#include "app/pages/PageContext.h"

namespace remote::app {

/// The pending confirmation as a dialog over the whole window: a scrim, the panel with its
/// title, target and body, and the Cancel and confirm buttons. `bounds` is the window's.
void paint_confirmation(const AppView& view, PaintContext& ctx, const PendingConfirmation& confirmation,
                        const pemu_ui::Rect& bounds);

} // namespace remote::app
