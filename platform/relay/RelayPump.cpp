/*
 * Runs one pump pass: drains the queued requests, hands each to the backend in order, then takes
 * the backend's events and passes each to deliver, counting both.
 */
#include "platform/relay/RelayPump.h"

#include <utility>
#include <vector>

namespace pemu_ui::relay {

PumpCounts pump_relay(RequestEndpoint& endpoint, RelayBackend& backend,
                      const std::function<void(DeviceEvent&&)>& deliver) {
    PumpCounts counts;
    const auto requests = endpoint.drain();
    for (const auto& request : requests) {
        backend.handle(request);
    }
    counts.requests = requests.size();
    std::vector<DeviceEvent> events;
    // Events are taken only after every request was handled, so answers given at once, such as an
    // OfflineRelay Disconnected for an Open, arrive in the same pass.
    backend.take_events(events);
    for (auto& event : events) {
        deliver(std::move(event));
    }
    counts.events = events.size();
    return counts;
}

} // namespace pemu_ui::relay
