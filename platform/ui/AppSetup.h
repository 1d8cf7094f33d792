#pragma once

#include <memory>

#include "platform/ui/Descriptor.h"

namespace pemu_ui::launch {

/// The start-up both launch modes share: the toolkit's application object with the
/// application's action kinds registered, and the root widget built for the launch context.
class AppSetup {
public:
    AppSetup(const AppDescriptor& descriptor, const LaunchContext& context);
    ~AppSetup();
    AppSetup(const AppSetup&) = delete;
    AppSetup& operator=(const AppSetup&) = delete;

    [[nodiscard]] Widget& widget() { return *m_widget; }
    [[nodiscard]] app::App& app() { return *m_app; }

private:
    std::unique_ptr<app::App> m_app;
    std::unique_ptr<Widget> m_widget;
};

} // namespace pemu_ui::launch
