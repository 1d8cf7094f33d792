#pragma once

#include <optional>
#include <string>
#include <variant>

#include "actions/Availability.h"
#include "actions/ConnectionProfile.h"
#include "device/DeviceSession.h"
#include "rfb/VncSession.h"
#include "ssh/SshSession.h"
#include "support/WorkerStatus.h"

namespace remote::app {

/// A session that never started, with the reason.
struct FailedSlot {
    std::string message;
};

/// A profile this build cannot connect, and why.
struct UnavailableSlot {
    actions::TransportAvailability availability = actions::TransportAvailability::Ready;
    actions::ConnectionKind kind = actions::ConnectionKind::Ssh;
};

/// A fixed status with no worker behind it (review surfaces).
struct StaticSlot {
    support::WorkerStatus status;
};

/// The one live-session slot. Owning the handle is what keeps a worker running: replacing or
/// emptying the slot drops the handle, which closes the worker's queue and lets it end.
using SessionSlot = std::variant<std::monostate, ssh::SshSession, rfb::VncSession, device::DeviceSession,
                                 FailedSlot, UnavailableSlot, StaticSlot>;

/// The status the slot reports; nothing when it is empty.
std::optional<support::WorkerStatus> slot_status(const SessionSlot& slot);

} // namespace remote::app
