#include "platform/discovery/DeviceDirectory.h"

namespace pemu_ui::discovery {

std::unique_ptr<DeviceDirectory> open_device_directory() { return std::make_unique<EmptyDirectory>(); }

} // namespace pemu_ui::discovery
