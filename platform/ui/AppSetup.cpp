/*
 * Creates the toolkit App, lets the descriptor register its action kinds on it when it supplies a
 * hook, and only then constructs the root widget for the launch context.
 */
#include "platform/ui/AppSetup.h"

#include "platform/actions/App.h"

namespace pemu_ui::launch {

AppSetup::AppSetup(const AppDescriptor& descriptor, const LaunchContext& context)
    : m_app(std::make_unique<app::App>()) {
    if (descriptor.register_actions) {
        descriptor.register_actions(*m_app);
    }
    m_widget = descriptor.construct(context);
}

AppSetup::~AppSetup() = default;

} // namespace pemu_ui::launch
