#pragma once

#include "support/Result.h"
#include "platform/ui/Descriptor.h"
#include "platform/ui/LaunchOptions.h"

namespace pemu_ui::launch {

/// Builds the widget for `options.surface`, lays it out at the requested size and scale, paints
/// until it settles (no repaint needed and no further frame wanted, or a bounded number of
/// frames on a simulated clock) and writes the frame to `options.screenshot_path`. Needs no
/// display. The widget sees a fresh in-memory document, so a screenshot never writes the
/// user's saved document.
support::Result<void> render_screenshot(const AppDescriptor& descriptor, const LaunchOptions& options);

} // namespace pemu_ui::launch
