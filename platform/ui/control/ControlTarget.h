#pragma once

// What a window lends its control socket while it answers a request: the widget, the document
// the window owns, the registry of document actions, and the window's own few services. The
// socket reaches the window through nothing else.

#include <string>
#include <string_view>

#include "support/Result.h"

namespace pemu_actions {
class ActionRegistry;
}

namespace pemu_ui {

class Widget;
namespace doc {
class Document;
}

namespace control {

/// Threads: every call comes from the UI thread, inside the loop's turn.
class ControlTarget {
  public:
    virtual ~ControlTarget() = default;

    [[nodiscard]] virtual Widget& widget() = 0;
    /// The document the window owns; document actions are dispatched against it.
    [[nodiscard]] virtual doc::Document& document() = 0;
    [[nodiscard]] virtual const pemu_actions::ActionRegistry& registry() const = 0;
    /// The application id the window was launched with ("so.pemu.remote").
    [[nodiscard]] virtual std::string_view app_id() const = 0;
    [[nodiscard]] virtual std::string title() const = 0;
    /// What the window shows, encoded as PNG bytes (the socket writes them into the file the
    /// client passed); the error is one sentence.
    [[nodiscard]] virtual support::Result<std::string> render_screenshot() = 0;
    /// A request changed the widget's state: the window repaints as it would after input.
    virtual void state_changed() = 0;
};

} // namespace control
} // namespace pemu_ui
