#pragma once

// The document actions ("remote.action"): the four edits of the connection document, with
// their JSON form. Plain values; any thread may encode or decode them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "actions/ConnectionProfile.h"
#include "support/Result.h"

namespace remote::actions {

inline constexpr std::string_view kRemoteActionKind = "remote.action";

/// The longest texts a document action may carry, in characters (Unicode scalar values).
/// Every character of a name becomes one document operation, so a payload is refused when it
/// is read rather than split into several changes on the UI thread. The limits are far above
/// what a person types; a host name has at most 253 characters in the DNS.
inline constexpr std::size_t kMaxNameChars = 512;
inline constexpr std::size_t kMaxHostChars = 253;
inline constexpr std::size_t kMaxUserChars = 256;
inline constexpr std::size_t kMaxGroupChars = 256;

/// Creates or updates a saved connection. Favourite, presence and last use are not part of
/// the action: the document keeps the stored values (or the defaults for a new connection).
/// The picture setting is an optional member: absent keeps the stored setting (Balanced for a
/// new connection), null resets it to Balanced, a value sets it.
struct UpsertConnection {
    ConnectionId id;
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    ConnectionKind kind = ConnectionKind::Ssh;
    AuthMethod auth = AuthMethod::Password;
    std::string group;
    /// Absent: keep. Present but empty (JSON null): back to the default.
    std::optional<std::optional<PictureQuality>> picture;
    friend bool operator==(const UpsertConnection&, const UpsertConnection&) = default;
};

/// Renames a saved connection; does nothing when the connection is gone.
struct RenameConnection {
    ConnectionId id;
    std::string name;
    friend bool operator==(const RenameConnection&, const RenameConnection&) = default;
};

/// Marks or unmarks a saved connection as a favourite; does nothing when it is gone.
struct SetFavorite {
    ConnectionId id;
    bool favorite = false;
    friend bool operator==(const SetFavorite&, const SetFavorite&) = default;
};

/// Deletes a saved connection; a missing connection is not an error.
struct DeleteConnection {
    ConnectionId id;
    friend bool operator==(const DeleteConnection&, const DeleteConnection&) = default;
};

using RemoteAction = std::variant<UpsertConnection, RenameConnection, SetFavorite, DeleteConnection>;

/// The `UpsertConnection` that saves `profile` (its id, name, host, port, user, kind, auth,
/// group and picture setting).
UpsertConnection upsert_of(const ConnectionProfile& profile);

/// The variant name: "UpsertConnection", "RenameConnection", "SetFavorite", "DeleteConnection".
std::string_view action_name(const RemoteAction& action);

/// The connection an action edits.
const ConnectionId& action_connection(const RemoteAction& action);

/// The compact JSON form: an object with one member named after the variant whose value is
/// an object of the fields in encoding order. Cannot fail.
std::string encode_action(const RemoteAction& action);

/// Reads the object form or, for the fields, the array form; members with other names are
/// ignored. A missing or duplicate field, an unknown variant, a value of the wrong type, a
/// connection id that is not a formatted UUID string or a text longer than its limit above
/// fails with the reader's sentence.
[[nodiscard]] support::Result<RemoteAction> decode_action(std::string_view json);

/// A one-line readable description for logs and diagnostics, for example
/// `SetFavorite { id: 5f0c…, favorite: true }`.
std::string describe_action(const RemoteAction& action);

} // namespace remote::actions
