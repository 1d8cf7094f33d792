/*
 * Gives the sentence shown for a disconnect reason and the name of a device event's alternative.
 */
#include "platform/relay/DeviceEvent.h"

namespace pemu_ui::relay {

std::string DisconnectReason::text() const {
    switch (kind) {
    case Kind::TargetRevoked:
        return "Target revoked workspace control";
    case Kind::TargetDisconnected:
        return "Target disconnected";
    case Kind::RelayDisconnected:
        return "Encrypted relay disconnected";
    case Kind::ControlClosed:
        return "Workspace control closed";
    case Kind::Other:
        // Other carries its own text. The return after the switch also yields `detail` for a kind
        // outside the enum.
        return detail;
    }
    return detail;
}

const char* device_event_name(const DeviceEvent& event) {
    // Indexed by variant index, so this order must stay that of DeviceEvent's alternatives.
    constexpr const char* kNames[] = {"Waiting", "Connected", "Frame", "Disconnected"};
    return kNames[event.value.index()];
}

} // namespace pemu_ui::relay
