#pragma once

#include "platform/ui/Descriptor.h"

namespace pemu_ui::launch {

/// Runs the application described by `descriptor` with the process's command line and returns
/// only when its window closes (exit status 0). On failure (bad arguments, no display, a
/// document that cannot be opened) it prints one clear sentence to standard error and ends the
/// process with a non-zero status (2 for bad arguments, 1 otherwise). `--surface NAME
/// --screenshot FILE.png` renders the first settled frame to a PNG without any display and
/// exits; `--dump-accessibility FILE.json` writes that frame's accessibility tree, alone or
/// together with the screenshot.
int run_or_exit(const AppDescriptor& descriptor, int argc, const char* const* argv);

} // namespace pemu_ui::launch
