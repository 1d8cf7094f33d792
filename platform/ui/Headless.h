#pragma once

#include "support/Result.h"
#include "platform/ui/Descriptor.h"
#include "platform/ui/LaunchOptions.h"

namespace pemu_ui::launch {

/// Builds the widget for `options.surface`, lays it out at the requested size and scale, paints
/// until it settles (no repaint needed and no further frame wanted, or a bounded number of
/// frames on a simulated clock) and writes what that one settled frame shows: the picture to
/// `options.screenshot_path` as PNG and the widget's accessibility tree to
/// `options.accessibility_path` as JSON (`null` for a widget without a tree), each when asked
/// for. Needs no display. The widget sees a fresh in-memory document, so a headless run never
/// writes the user's saved document. Fails with one sentence naming the file it could not
/// write. UI thread (the caller's) only.
support::Result<void> render_headless(const AppDescriptor& descriptor, const LaunchOptions& options);

} // namespace pemu_ui::launch
