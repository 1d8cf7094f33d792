#pragma once

// What ATK asks of the toolkit as a whole: the application's root object, the toolkit's name,
// and global event listeners. The desktop's ATK bridge follows objects' signals through these
// listeners, so without them it would announce no change at all.

#include <atk/atk.h>

namespace pemu_ui::atspi {

/// Makes `root` the object atk_get_root() answers (nullptr: none) and installs the listener
/// hooks. UI thread.
void install_util_hooks(AtkObject* root);

} // namespace pemu_ui::atspi
