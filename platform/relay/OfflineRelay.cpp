/*
 * Answers each Open at once by queuing a RelayDisconnected event for that session and ignores
 * every other request; take_events hands the queue over oldest first and empties it.
 */
#include "platform/relay/OfflineRelay.h"

namespace pemu_ui::relay {

void OfflineRelay::handle(const DeviceRequest& request) {
    if (const auto* open = std::get_if<DeviceRequest::Open>(&request.value)) {
        m_events.push_back(DeviceEvent{open->session_id,
                                       DeviceEvent::Disconnected{DisconnectReason::of(DisconnectReason::Kind::RelayDisconnected)}});
    }
}

void OfflineRelay::take_events(std::vector<DeviceEvent>& out) {
    for (auto& event : m_events) {
        out.push_back(std::move(event));
    }
    m_events.clear();
}

} // namespace pemu_ui::relay
