#pragma once

#include "platform/ui/Descriptor.h"

namespace remote::app {

/// The application's constant descriptor for the toolkit's launcher.
const pemu_ui::AppDescriptor& app_descriptor();

} // namespace remote::app
