#pragma once

#include "app/pages/PageContext.h"

namespace remote::app {

/// The form's centred column: min(content width - 48, 560) wide.
struct FormColumn {
    double left = 0;
    double right = 0;
};
[[nodiscard]] FormColumn form_column(const pemu_ui::Rect& content);

/// The connection form (NewConnection and EditConnection) in one centred column: protocol,
/// the RDP notice or the discovered devices where the kind has them, name and target, user
/// and group or the device identity card, authentication, the validation line and the Save,
/// Cancel and Delete buttons. Every field and control leaves its region.
void paint_form_page(const AppView& view, PaintContext& ctx, TextFields& fields);

} // namespace remote::app
