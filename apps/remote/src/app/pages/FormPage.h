#pragma once

#include "app/pages/PageContext.h"

namespace remote::app {

/// The connection form (NewConnection and EditConnection): a plain arrangement of what the
/// form offers: protocol, name, target, port, user and group, the discovered devices for a
/// device profile, authentication, the validation line and the Save, Cancel and Delete buttons.
void paint_form_page(const AppView& view, PaintContext& ctx, TextFields& fields);

} // namespace remote::app
