#pragma once

// The navigation and live-session operations ("remote.operation"), with their JSON form and
// their operation type. Plain values; any thread may encode or decode them.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "actions/ConnectionProfile.h"
#include "ssh/HostKeyIdentity.h"
#include "support/Result.h"

namespace remote::actions {

inline constexpr std::string_view kRemoteOperationKind = "remote.operation";

/// The operation types the action framework declares: live work and view changes.
inline constexpr std::uint8_t kLiveOperationType = 1;
inline constexpr std::uint8_t kViewOperationType = 2;

struct ShowConnections {
    friend bool operator==(const ShowConnections&, const ShowConnections&) = default;
};
struct NewConnectionForm {
    friend bool operator==(const NewConnectionForm&, const NewConnectionForm&) = default;
};
struct EditConnection {
    ConnectionId connection_id;
    friend bool operator==(const EditConnection&, const EditConnection&) = default;
};
struct Connect {
    ConnectionId connection_id;
    friend bool operator==(const Connect&, const Connect&) = default;
};
struct Disconnect {
    ConnectionId connection_id;
    friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
struct SendText {
    ConnectionId connection_id;
    std::string text;
    friend bool operator==(const SendText&, const SendText&) = default;
};
struct TrustSshHostKey {
    ConnectionId connection_id;
    ssh::HostKeyIdentity observed;
    friend bool operator==(const TrustSshHostKey&, const TrustSshHostKey&) = default;
};
struct ForgetSshHostKey {
    ConnectionId connection_id;
    friend bool operator==(const ForgetSshHostKey&, const ForgetSshHostKey&) = default;
};

using RemoteOperation = std::variant<ShowConnections, NewConnectionForm, EditConnection, Connect, Disconnect,
                                     SendText, TrustSshHostKey, ForgetSshHostKey>;

/// The variant name, for example "TrustSshHostKey".
std::string_view operation_name(const RemoteOperation& operation);

/// The operation type of the variant: 2 (view) for ShowConnections, NewConnectionForm and
/// EditConnection, 1 (live) for the others.
std::uint8_t operation_type(const RemoteOperation& operation);

/// The connection the operation names, or nullptr for ShowConnections and NewConnectionForm.
const ConnectionId* operation_connection(const RemoteOperation& operation);

/// The compact JSON form: a field-less variant is the JSON string of its name, any other an
/// object with one member named after the variant holding the fields in encoding order.
std::string encode_operation(const RemoteOperation& operation);

/// Reads the forms `encode_operation` writes and, for the fields, the array form; members
/// with other names are ignored. Failures as for `decode_action`.
[[nodiscard]] support::Result<RemoteOperation> decode_operation(std::string_view json);

/// A one-line readable description for logs and diagnostics.
std::string describe_operation(const RemoteOperation& operation);

} // namespace remote::actions
