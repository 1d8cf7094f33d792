#pragma once

#include "app/pages/PageContext.h"
#include "credentials/CredentialQuestion.h"
#include "platform/ui/TextInput.h"

namespace remote::app {

/// The open credential question as a dialog over the whole window, drawn like the
/// confirmations: the connection's name and the asking server, the server's texts, the previous
/// refusal, the masked field (`field`, laid out and drawn here), "Remember in keyring" or why it
/// is not offered, and Cancel and Connect. `bounds` is the window's. UI thread.
void paint_credential_dialog(const AppView& view, PaintContext& ctx,
                             const credentials::CredentialQuestion& question,
                             const credentials::Prompt& prompt, bool remember, pemu_ui::TextInput& field,
                             const pemu_ui::Rect& bounds);

/// The dialog's title for the connection called `name`.
[[nodiscard]] std::string credential_title(const credentials::CredentialQuestion& question,
                                           const std::string& name);

} // namespace remote::app
