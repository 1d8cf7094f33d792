#pragma once

// A saved connection ("machine") and the enumerations it is made of, with every text form
// they take: the names used in action payloads, the texts stored in the connection document
// and shown on screen, and the identifiers used in accessibility ids. Everything here is
// plain data and pure functions; any thread may use it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/Uuid.h"

namespace remote::actions {

/// The identity of a saved connection: a UUID. New profiles get a random version-4 UUID
/// (`ConnectionId::new_v4()`); the text form (`to_string()`) is the lowercase hyphenated
/// form of 36 characters. Equality is byte equality.
using ConnectionId = support::Uuid;

/// The transport of a connection. The numeric values are stable.
enum class ConnectionKind : std::uint8_t { Ssh = 0, Vnc = 1, Rdp = 2, Pemu = 3 };

/// How a connection authenticates. The numeric values are stable.
enum class AuthMethod : std::uint8_t { Password = 0, PublicKey = 1, DeviceIdentity = 2 };

/// How a VNC connection trades picture quality for bandwidth. The numeric values are stable.
enum class PictureQuality : std::uint8_t { Balanced = 0, Lossless = 1, Low = 2 };

inline constexpr PictureQuality kAllPictureQualities[] = {PictureQuality::Balanced, PictureQuality::Lossless,
                                                          PictureQuality::Low};

/// The last known reachability of a connection. Stored data: it is kept, never measured.
enum class Presence : std::uint8_t { Online = 0, Offline = 1, Unknown = 2 };

inline constexpr ConnectionKind kAllKinds[] = {ConnectionKind::Ssh, ConnectionKind::Vnc, ConnectionKind::Rdp,
                                               ConnectionKind::Pemu};
inline constexpr AuthMethod kAllAuthMethods[] = {AuthMethod::Password, AuthMethod::PublicKey,
                                                 AuthMethod::DeviceIdentity};

/// "Ssh", "Vnc", "Rdp", "Pemu": the variant names written in action payloads.
std::string_view kind_payload_name(ConnectionKind kind);
/// "SSH", "VNC", "RDP", "Pemu": the texts stored in the document and shown as kind chips.
std::string_view kind_document_text(ConnectionKind kind);
/// "ssh", "vnc", "rdp", "pemu": the short lower-case labels the list search matches.
std::string_view kind_search_label(ConnectionKind kind);
/// The kind named by a document text: "VNC", "RDP" and "Pemu" name their kinds, any other
/// text (including "SSH", "ssh" and the empty text) reads as `Ssh`.
ConnectionKind kind_from_document_text(std::string_view text);
/// The kind named by a payload name, or false when the name is not one of the four.
bool kind_from_payload_name(std::string_view name, ConnectionKind& out);
/// The default TCP port of a kind: 22, 5900, 3389, and 0 for `Pemu` (which has none).
std::uint16_t default_port(ConnectionKind kind);
/// Whether saving keeps the user text for this kind (`Ssh` and `Rdp`).
bool keeps_user(ConnectionKind kind);

/// "Password", "PublicKey", "DeviceIdentity": the names written in action payloads.
std::string_view auth_payload_name(AuthMethod auth);
/// "Password", "Public key", "Device identity": the texts in the document and on screen.
std::string_view auth_document_text(AuthMethod auth);
/// "password", "public-key", "device-identity": used in accessibility ids.
std::string_view auth_identifier(AuthMethod auth);
/// "Public key" and "Device identity" name their methods; any other text reads as `Password`.
AuthMethod auth_from_document_text(std::string_view text);
/// The method named by a payload name, or false when the name is not one of the three.
bool auth_from_payload_name(std::string_view name, AuthMethod& out);

/// The methods a kind allows, in enumeration order.
std::span<const AuthMethod> allowed_auth(ConnectionKind kind);
/// Whether `auth` is one of the methods `kind` allows.
bool auth_compatible(AuthMethod auth, ConnectionKind kind);

/// "balanced", "lossless", "low": the texts stored under the connection map's key "picture"
/// and written in action payloads.
std::string_view picture_document_text(PictureQuality picture);
/// The setting named by a document or payload text, or false for any other text.
bool picture_from_text(std::string_view text, PictureQuality& out);
/// "Balanced", "Best", "Low bandwidth": the form's labels.
std::string_view picture_label(PictureQuality picture);
/// "balanced", "best", "low-bandwidth": used in accessibility ids.
std::string_view picture_identifier(PictureQuality picture);

/// "online", "offline", "unknown": the texts stored in the document.
std::string_view presence_document_text(Presence presence);
/// "online" and "offline" name their values; any other text reads as `Unknown`.
Presence presence_from_document_text(std::string_view text);

/// A saved connection, owned by value. Two profiles are equal when every field is equal.
struct ConnectionProfile {
    ConnectionId id;
    std::string name;
    std::string host; ///< host name or address; for `Pemu` the device endpoint id
    std::uint16_t port = 0;
    std::string user; ///< empty means none
    ConnectionKind kind = ConnectionKind::Ssh;
    AuthMethod auth = AuthMethod::Password;
    std::string group; ///< empty means none
    bool favorite = false;
    Presence presence = Presence::Unknown;
    std::string last_used = "Never";
    /// VNC only; stored only when not Balanced.
    PictureQuality picture = PictureQuality::Balanced;

    friend bool operator==(const ConnectionProfile&, const ConnectionProfile&) = default;
};

/// The one-line title of a profile: its name when the name is not blank after trimming,
/// otherwise its host.
std::string profile_title(const ConnectionProfile& profile);

} // namespace remote::actions
