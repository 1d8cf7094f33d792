#pragma once

// The resources through which the platform's action framework offers what can be done to
// saved connections and the live session. Rebuilt on every call; UI thread.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "actions/ConnectionProfile.h"
#include "platform/actions/Resource.h"
#include "ssh/HostKeyIdentity.h"

namespace remote::actions {

inline constexpr std::string_view kConnectionsResourceKind = "remote.connections";
inline constexpr std::string_view kConnectionListId = "remote.connection-list";
inline constexpr std::string_view kConnectionResourceKind = "remote.connection";
inline constexpr std::string_view kConnectionResourcePrefix = "remote.connection:";
inline constexpr std::string_view kSessionResourceKind = "remote.session";
inline constexpr std::string_view kSessionResourcePrefix = "remote.session:";

/// The outcome of the live SSH session's host-key check, as far as the resource tree needs it.
enum class HostKeyCheckState : std::uint8_t {
    Other,      ///< no SSH session, nothing checked yet, or the key is trusted
    NeedsTrust, ///< the server's key is unknown; `observed` holds it
    Changed,    ///< the server's key differs from the pinned one
};

/// What the resource tree needs to know about the live-session slot.
struct SessionStateView {
    /// The connection the session belongs to; nothing when no session exists.
    std::optional<ConnectionId> connection;
    /// True when the session is an SSH session whose status is Connected.
    bool ssh_connected = false;
    HostKeyCheckState host_key_check = HostKeyCheckState::Other;
    /// The server's key, set when `host_key_check` is NeedsTrust.
    ssh::HostKeyIdentity observed;
};

/// The resource tree: the connection collection with one child per saved connection (in
/// the order of `saved`, which is document order), followed, while a session exists and its
/// connection is among `saved`, by the session resource. `saved` must be read from the
/// document itself. Reads REMOTE_LIVE_SESSIONS (through the profiles' availability).
std::vector<pemu_actions::Resource> build_resources(std::span<const ConnectionProfile> saved,
                                                    const SessionStateView& session);

/// The resource of one saved connection, with its five actions.
pemu_actions::Resource connection_resource(const ConnectionProfile& profile);

/// The resource of the session on `profile`, with "disconnect", "send-text" and the host-key
/// action the check calls for.
pemu_actions::Resource session_resource(const ConnectionProfile& profile, const SessionStateView& session);

} // namespace remote::actions
