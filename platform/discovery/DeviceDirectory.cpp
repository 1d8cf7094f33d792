/*
 * Chooses the directory the window uses: the mDNS one when the daemon answers, otherwise one
 * warning line and a directory that lists nothing.
 */
#include "platform/discovery/DeviceDirectory.h"


#include "platform/discovery/AvahiDirectory.h"
#include "support/Warn.h"

namespace pemu_ui::discovery {

std::unique_ptr<DeviceDirectory> open_device_directory() {
    auto directory = AvahiDirectory::open();
    if (!directory) {
        support::warn("devices on the local network are not listed: " + directory.error());
        return std::make_unique<EmptyDirectory>();
    }
    return std::move(*directory);
}

} // namespace pemu_ui::discovery
