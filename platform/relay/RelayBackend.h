#pragma once

#include <functional>
#include <vector>

#include "platform/relay/DeviceEvent.h"
#include "platform/relay/DeviceRequest.h"

namespace pemu_ui::relay {

/// What carries device requests to devices and brings their events back: the encrypted relay
/// in a full platform, or `LoopbackDevice` for tests and diagnostics.
///
/// Threads: `handle` and `take_events` are called on the thread that pumps the relay (the UI
/// thread, through `pump_relay`); neither may block. A backend may produce events on threads
/// of its own and says so through the wake hook.
class RelayBackend {
  public:
    virtual ~RelayBackend() = default;

    /// Carries out one request. Requests arrive in the order the application queued them.
    /// A request for a session the backend does not know is ignored.
    virtual void handle(const DeviceRequest& request) = 0;

    /// Moves every event produced since the last call into `out` (appending), oldest first.
    virtual void take_events(std::vector<DeviceEvent>& out) = 0;

    /// Installs a hook the backend calls, from any thread, after new events became ready, so
    /// an event loop that sleeps can wake up and pump. The hook must not block and must not
    /// call back into the backend.
    virtual void set_event_wake(std::function<void()> wake) = 0;
};

} // namespace pemu_ui::relay
