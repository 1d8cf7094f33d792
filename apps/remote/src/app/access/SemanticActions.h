#pragma once

#include <functional>
#include <string_view>

#include "app/CommandDispatcher.h"
#include "app/FormState.h"
#include "app/WindowState.h"
#include "doc/ConnectionMirror.h"
#include "platform/ui/AccessNode.h"

namespace remote::app {

/// Turns a semantic action on an accessibility node id into the window command a click on
/// that control would give, or into a field edit. While a confirmation is open only the
/// dialog's two buttons answer. UI thread only.
class SemanticActions {
public:
    SemanticActions(CommandDispatcher& dispatcher, const SessionController& controller, const WindowState& state,
                    const FormState& form, const doc::ConnectionMirror& mirror,
                    std::function<void()> scroll_selection_into_view)
        : m_dispatcher(dispatcher), m_controller(controller), m_state(state), m_form(form), m_mirror(mirror),
          m_scroll_selection_into_view(std::move(scroll_selection_into_view)) {}

    /// True when the action was carried out; nothing changes otherwise.
    bool perform(std::string_view id, const pemu_ui::SemanticAction& action);

private:
  bool on_credential(std::string_view id, const pemu_ui::SemanticAction& action);
  bool on_field(std::string_view name, const pemu_ui::SemanticAction& action);
  bool on_connection(std::string_view rest, pemu_ui::SemanticActionKind kind);
  bool dispatch(UiCommand command);

  CommandDispatcher& m_dispatcher;
  const SessionController& m_controller;
  const WindowState& m_state;
  const FormState& m_form;
  const doc::ConnectionMirror& m_mirror;
  std::function<void()> m_scroll_selection_into_view;
};

} // namespace remote::app
