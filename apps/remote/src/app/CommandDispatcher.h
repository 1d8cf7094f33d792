#pragma once

#include "app/SessionController.h"
#include "app/UiCommand.h"
#include "app/WindowContext.h"

namespace remote::app {

/// Carries out the window's commands, whatever produced them: a click on a hit region, a key
/// binding or an accessibility action. Commands about sessions and confirmations go to the
/// session controller; the others change the window state through its context. Every command
/// marks the window dirty. UI thread only.
class CommandDispatcher {
public:
    CommandDispatcher(WindowContext& context, SessionController& controller)
        : m_context(context), m_controller(controller) {}

    void dispatch(const UiCommand& command);
    /// Escape in the search box: empties the search and releases focus. Not a command of its
    /// own, but it changes window state, so it lives here beside them.
    void clear_search();
    /// A click on no region releases text focus.
    void release_focus() { m_context.release_keyboard_focus(); }
    /// The focused field's editor changed its text.
    void field_edited(int index) { m_context.field_edited(index); }
    /// Automation set a field's text (as typing it would).
    void set_field_text(int index, std::string text) { m_context.set_field_text(index, std::move(text)); }

    /// Automation set the credential dialog's field (as typing it would); `text` is wiped.
    void set_secret_text(std::string text);

  private:
    void show_list();
    /// Hands the field's text to the open question and wipes the field.
    void answer_credential();
    void cancel_credential();
    void new_connection();

    WindowContext& m_context;
    SessionController& m_controller;
};

} // namespace remote::app
