#pragma once

#include "app/pages/PageContext.h"
#include "app/shell/HitRegions.h"
#include "platform/ui/AccessNode.h"

namespace remote::app {

/// The window as an accessibility tree, built afresh from its state: the navigation toolbar,
/// the page, the open dialog and the notice. A bound node's bounds are those of the first
/// region of the last paint that carries its command. Text fields carry their editor's caret.
pemu_ui::AccessNode build_access_tree(const AppView& view, const HitRegions& regions, const TextFields& fields);

} // namespace remote::app
