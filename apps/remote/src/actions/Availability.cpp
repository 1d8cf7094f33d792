/*
 * Decides whether a saved profile can connect in this build and gives the user-facing text and the
 * stable name for that answer. `availability` first picks a result from the profile's kind, and
 * for SSH and VNC also from the environment switch, then checks the target and authentication
 * settings only when that result is `Ready`. `availability_message` and `availability_name` only
 * turn a result into text and keep no state, so they can be called in any order.
 */
#include "actions/Availability.h"

#include "actions/Validation.h"
#include "support/Env.h"

namespace remote::actions {

bool live_sessions_permitted() {
    // Only whether the variable exists counts; its value is never looked at.
    return support::env_text(kLiveSessionsVariable).has_value();
}

TransportAvailability availability(const ConnectionProfile& profile) {
    TransportAvailability result = TransportAvailability::Ready;
    switch (profile.kind) {
    case ConnectionKind::Ssh:
    case ConnectionKind::Vnc:
        result =
            live_sessions_permitted() ? TransportAvailability::Ready : TransportAvailability::NeedsCapability;
        break;
    case ConnectionKind::Rdp:
        result = TransportAvailability::BackendUnavailable;
        break;
    case ConnectionKind::Pemu:
        result = TransportAvailability::Ready;
        break;
    }
    // `profile_problem` is consulted only for an otherwise `Ready` result, so a bad profile keeps
    // its capability or backend state: an RDP profile with public-key auth stays
    // `BackendUnavailable`, and an SSH profile with bad settings reads `NeedsCapability` until
    // live sessions are granted.
    if (result == TransportAvailability::Ready && profile_problem(profile.kind, profile.host, profile.auth)) {
        result = TransportAvailability::InvalidProfile;
    }
    return result;
}

std::string_view availability_message(TransportAvailability availability, ConnectionKind kind) {
    switch (availability) {
    case TransportAvailability::Ready:
        return "This transport is ready to connect.";
    case TransportAvailability::NeedsCapability:
        // `availability` gives `NeedsCapability` only to SSH and VNC, so the generic sentence
        // below covers any other kind passed in directly.
        if (kind == ConnectionKind::Ssh) {
            return "SSH is installed, but this build has not been granted live network access.";
        }
        if (kind == ConnectionKind::Vnc) {
            return "VNC is installed, but this build has not been granted live network access.";
        }
        return "This transport needs a capability before it can connect.";
    case TransportAvailability::BackendUnavailable:
        return "RDP profiles are preserved, but this Pemu build has no RDP client backend.";
    case TransportAvailability::InvalidProfile:
        return "This saved connection has incompatible target or authentication settings.";
    }
    // Reached only for a value outside the four enumerators, which the switch does not cover.
    return "This transport needs a capability before it can connect.";
}

std::string_view availability_name(TransportAvailability availability) {
    switch (availability) {
    case TransportAvailability::Ready:
        return "Ready";
    case TransportAvailability::NeedsCapability:
        return "NeedsCapability";
    case TransportAvailability::BackendUnavailable:
        return "BackendUnavailable";
    case TransportAvailability::InvalidProfile:
        return "InvalidProfile";
    }
    // Reached only for a value outside the four enumerators.
    return "InvalidProfile";
}

} // namespace remote::actions
