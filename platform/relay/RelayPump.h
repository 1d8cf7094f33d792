#pragma once

#include <cstddef>
#include <functional>

#include "platform/relay/RelayBackend.h"
#include "platform/relay/RequestEndpoint.h"

namespace pemu_ui::relay {

/// What one round of `pump_relay` moved.
struct PumpCounts {
    std::size_t requests = 0;
    std::size_t events = 0;
};

/// How the launcher drives the relay: it owns the backend, asks the application's widget
/// for its request endpoint, installs a wake hook on the backend that posts an event to its
/// loop (`set_event_wake`), and on the UI thread calls, once per loop turn and after every
/// such wake:
///
///     pump_relay(app.request_endpoint(), backend,
///                [&](DeviceEvent&& event) { app.device_event(std::move(event)); });
///
/// so requests queued while handling input leave in the same turn and events reach the
/// application in order, always on the UI thread.
///
/// One round of the relay, the way the launcher drives it once per event-loop turn (and
/// `remote-inspect device` in its own loop): drain the application's whole request queue
/// into the backend, in order, then hand every event the backend has ready to `deliver`,
/// in order. Call on the UI thread; `deliver` runs there too and may queue new requests,
/// which the next round carries. Never blocks.
PumpCounts pump_relay(RequestEndpoint& endpoint, RelayBackend& backend,
                      const std::function<void(DeviceEvent&&)>& deliver);

} // namespace pemu_ui::relay
