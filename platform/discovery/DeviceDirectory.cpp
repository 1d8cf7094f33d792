#include "platform/discovery/DeviceDirectory.h"

#include <cstdio>

#include "platform/discovery/AvahiDirectory.h"

namespace pemu_ui::discovery {

std::unique_ptr<DeviceDirectory> open_device_directory() {
    auto directory = AvahiDirectory::open();
    if (!directory) {
        std::fprintf(stderr, "remote: devices on the local network are not listed: %s\n", directory.error().c_str());
        return std::make_unique<EmptyDirectory>();
    }
    return std::move(*directory);
}

} // namespace pemu_ui::discovery
