#pragma once

// Whether this build can connect a saved profile at all, and the sentence that says why
// not. Any thread may call these; `live_sessions_permitted` reads the environment at every
// call.

#include <cstdint>
#include <string_view>

#include "actions/ConnectionProfile.h"

namespace remote::actions {

/// Whether a profile can be connected here. The numeric values are stable.
enum class TransportAvailability : std::uint8_t {
    Ready = 0,
    NeedsCapability = 1,
    BackendUnavailable = 2,
    InvalidProfile = 3,
};

/// The name of the environment variable that grants live network sessions.
inline constexpr const char* kLiveSessionsVariable = "REMOTE_LIVE_SESSIONS";

/// True exactly when REMOTE_LIVE_SESSIONS is set to valid text, the empty text included.
/// Not cached: every call reads the environment.
bool live_sessions_permitted();

/// The availability of a profile: `Ssh` and `Vnc` are `Ready` when live sessions are
/// permitted and `NeedsCapability` otherwise, `Rdp` is `BackendUnavailable`, `Pemu` is
/// `Ready`; a `Ready` profile that has a profile problem is `InvalidProfile`.
TransportAvailability availability(const ConnectionProfile& profile);

/// The sentence describing an availability for a kind, as shown to the user.
std::string_view availability_message(TransportAvailability availability, ConnectionKind kind);

/// "Ready", "NeedsCapability", "BackendUnavailable", "InvalidProfile".
std::string_view availability_name(TransportAvailability availability);

} // namespace remote::actions
