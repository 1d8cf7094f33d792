#pragma once

#include <memory>

#include "platform/discovery/DeviceDirectory.h"
#include "platform/relay/RelayBackend.h"

namespace pemu_ui::relay {

/// The relay backend a window uses for device sessions. `directory` tells where devices were
/// seen; it outlives the backend and is read on the pumping thread only.
[[nodiscard]] std::unique_ptr<RelayBackend> make_window_relay(const discovery::DeviceDirectory& directory);

} // namespace pemu_ui::relay
