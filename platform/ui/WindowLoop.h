#pragma once

#include "support/Result.h"
#include "platform/ui/Descriptor.h"
#include "platform/ui/LaunchOptions.h"

namespace pemu_ui::launch {

/// Opens the persisted document and an SDL window at the descriptor's size, builds the widget
/// and runs the event loop until the window closes. Fails, before any window appears, when no
/// display is reachable or the document cannot be opened (shown in a message box too) (SDL's offscreen and dummy drivers
/// count as no display).
support::Result<void> run_window(const AppDescriptor& descriptor, const LaunchOptions& options);

} // namespace pemu_ui::launch
