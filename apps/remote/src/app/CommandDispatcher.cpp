/*
 * Turns each window command into a call on the window context or on the session controller.
 * `dispatch` visits the command variant, then refreshes the own-device-id lookup and marks the
 * window dirty. The credential commands work on the dialog's secret field and the controller's
 * prompts, and wipe the field's text whether or not a question is open. The helper entry points
 * outside `dispatch` call the context directly.
 */
#include "app/CommandDispatcher.h"

#include "credentials/SecretText.h"
#include "support/Overloaded.h"

namespace remote::app {

// This is used by both ShowList and CancelForm, and it closes the narrow layout's flap so the list
// is not left under it.
void CommandDispatcher::show_list() {
    m_context.show_list_page();
    m_context.close_narrow_flap();
}

void CommandDispatcher::new_connection() {
    m_context.show_new_connection_form();
    m_context.close_narrow_flap();
}

// This is called outside `dispatch`, so it marks the window dirty itself.
void CommandDispatcher::clear_search() {
    m_context.clear_search();
    m_context.mark_dirty();
}

void CommandDispatcher::set_secret_text(std::string text) {
    // The text reaches the field only while a question is open. Otherwise it is dropped, and it is
    // wiped in both cases.
    if (m_controller.prompts().open() != nullptr) {
        m_context.fields().secret().set_text(text);
    }
    credentials::wipe_string(text);
}

void CommandDispatcher::answer_credential() {
    auto& field = m_context.fields().secret();
    // With no question open, the field is still wiped so no typed secret lingers.
    if (m_controller.prompts().open() == nullptr) {
        field.wipe();
        return;
    }
    // The copy is wiped by submit as it becomes the answer; the field is wiped at once.
    std::string typed(field.text());
    field.wipe();
    // Releasing focus stops further keys from reaching the emptied field.
    field.set_focused(false);
    m_controller.prompts().submit(typed);
}

void CommandDispatcher::cancel_credential() {
    m_context.fields().secret().wipe();
    m_context.fields().secret().set_focused(false);
    // The field is wiped and unfocused before the question is cancelled, as with an answer.
    m_controller.prompts().cancel();
}

void CommandDispatcher::dispatch(const UiCommand& command) {
    // The toggle commands change this state directly, with no context call.
    auto& state = m_context.state();
    std::visit(support::Overloaded{
                   [&](const cmd::ShowList&) { show_list(); },
                   [&](const cmd::NewConnection&) { new_connection(); },
                   [&](const cmd::EditConnection& c) { m_context.show_edit_form(c.id); },
                   [&](const cmd::StartConnection& c) { m_controller.start_connection(c.id); },
                   [&](const cmd::RequestConnection& c) { m_controller.request_connection(c.id); },
                   [&](const cmd::SelectConnection& c) { m_context.select(c.id); },
                   [&](const cmd::ToggleFavourite& c) { m_context.toggle_favourite(c.id); },
                   [&](const cmd::RequestDelete& c) { m_controller.request_delete(c.id); },
                   [&](const cmd::RequestTrustHostKey& c) { m_controller.request_trust_host_key(c.id); },
                   [&](const cmd::RequestForgetHostKey& c) { m_controller.request_forget_host_key(c.id); },
                   [&](const cmd::ConfirmPending&) { m_controller.confirm_pending(); },
                   [&](const cmd::CancelPending&) { m_controller.cancel_pending(); },
                   [&](const cmd::FocusField& c) { m_context.focus_field(c.field); },
                   [&](const cmd::SetKind& c) { m_context.set_kind(c.kind); },
                   [&](const cmd::SetAuth& c) { m_context.set_auth(c.auth); },
                   [&](const cmd::SetPicture& c) { m_context.set_picture(c.picture); },
                   [&](const cmd::SaveForm&) { m_context.save_form(); },
                   [&](const cmd::CancelForm&) { show_list(); },
                   [&](const cmd::ToggleScaleMode&) { state.scale_to_fit = !state.scale_to_fit; },
                   [&](const cmd::ToggleFullscreen&) { state.fullscreen = !state.fullscreen; },
                   [&](const cmd::Disconnect&) { m_controller.disconnect(); },
                   [&](const cmd::PickDiscoveredDevice& c) { m_context.pick_device(c.index); },
                   [&](const cmd::ToggleNavigation&) { state.flap.toggle(state.narrow); },
                   [&](const cmd::AnswerCredential&) { answer_credential(); },
                   [&](const cmd::CancelCredential&) { cancel_credential(); },
                   [&](const cmd::ToggleRememberSecret&) { m_controller.prompts().toggle_remember(); },
               },
               command);
    // This runs after every command, whichever variant it was.
    m_context.look_up_own_device_id();
    m_context.mark_dirty();
}

} // namespace remote::app
