#pragma once

// The rules that make a connection profile valid, and the building of a profile from the
// texts of the connection form. Pure functions; any thread may call them. Problems are
// returned as fixed English sentences, never raised.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/ConnectionProfile.h"

namespace remote::actions {

inline constexpr std::string_view kNameRequired = "Name is required";
inline constexpr std::string_view kHostRequired = "Host is required";
inline constexpr std::string_view kPortOutOfRange = "Port must be 1\u201365535";
inline constexpr std::string_view kSshAuthProblem =
    "SSH profiles support password or public-key authentication.";
inline constexpr std::string_view kVncAuthProblem = "VNC profiles support password authentication only.";
inline constexpr std::string_view kRdpAuthProblem = "RDP profiles support password authentication only.";
inline constexpr std::string_view kPemuAuthProblem = "Pemu device profiles must use Pemu device identity.";
inline constexpr std::string_view kPemuHostProblem =
    "Pemu device node must be an exact certified endpoint id.";

/// The texts and choices of the connection form, as typed (untrimmed).
struct ProfileForm {
    std::string name;
    std::string host;
    std::string port;
    std::string user;
    std::string group;
    ConnectionKind kind = ConnectionKind::Ssh;
    AuthMethod auth = AuthMethod::Password;
    PictureQuality picture = PictureQuality::Balanced;
};

/// Whether `text` (trimmed) names a device endpoint id: the text form of an Ed25519 public
/// key that is a valid curve point.
bool is_device_endpoint_id(std::string_view text);

/// The port a port text gives: the trimmed text is an optional "+" followed by ASCII decimal
/// digits whose value is at most 65535 ("0" gives 0). Nothing for any other text: a "-",
/// inner spaces, other digits, an empty text or a larger value.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

/// The first problem that makes (kind, host, auth) unusable, or nothing: an auth the kind
/// does not allow, then for `Pemu` a non-empty host that is not a device endpoint id. An
/// empty host is not a profile problem (the form reports it).
std::optional<std::string> profile_problem(ConnectionKind kind, std::string_view host, AuthMethod auth);

/// Every problem of the form, each at most once, in this order: name required, host
/// required, port out of range (not for `Pemu`), then the profile problem.
std::vector<std::string> form_problems(const ProfileForm& form);

/// The profile a save of the form writes under `id`: trimmed name, host and group; the
/// trimmed user only for `Ssh` and `Rdp`; the picture setting only for `Vnc` (Balanced
/// otherwise); port 0 for `Pemu`, else the parsed port or the
/// kind's default port when the text does not parse; favorite false, presence Unknown,
/// last_used "Never" (an update keeps the stored values, see the connection document).
ConnectionProfile profile_from_form(const ProfileForm& form, const ConnectionId& id);

} // namespace remote::actions
