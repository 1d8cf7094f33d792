#pragma once

#include "platform/actions/ActionRegistry.h"

namespace pemu_ui::app {

/// The toolkit's application object as the application sees it at start-up: it owns the
/// action registry into which the application registers its document-action kinds.
/// Threads: the UI thread.
class App {
public:
    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    /// The registry, for registering decoders (at start-up).
    pemu_actions::ActionRegistry& action_registry_mut() { return m_registry; }
    /// The registry, for decoding.
    [[nodiscard]] const pemu_actions::ActionRegistry& action_registry() const {
        return m_registry;
    }

private:
    pemu_actions::ActionRegistry m_registry;
};

} // namespace pemu_ui::app
