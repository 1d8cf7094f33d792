/*
 * Converts the connection enumerations to and from each of their text forms, and says which
 * authentication methods each kind allows. The writers are switches over the enumerators. The
 * document-text readers accept any text and fall back to a default value. The payload-name readers
 * and `picture_from_text` instead scan the `kAll*` arrays and compare each entry with the matching
 * writer, so they accept exactly what the writer produces and nothing else. `allowed_auth` returns
 * spans over file-level constant arrays, and `auth_compatible` searches those spans.
 */
#include "actions/ConnectionProfile.h"

#include "actions/Text.h"

namespace remote::actions {

namespace {

// These arrays have static storage, so the spans `allowed_auth` returns stay valid after it
// returns. Each one lists its methods in enumeration order.
constexpr AuthMethod kSshAuth[] = {AuthMethod::Password, AuthMethod::PublicKey};
constexpr AuthMethod kPasswordOnly[] = {AuthMethod::Password};
constexpr AuthMethod kDeviceOnly[] = {AuthMethod::DeviceIdentity};

} // namespace

std::string_view kind_payload_name(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::Ssh:
        return "Ssh";
    case ConnectionKind::Vnc:
        return "Vnc";
    case ConnectionKind::Rdp:
        return "Rdp";
    case ConnectionKind::Pemu:
        return "Pemu";
    }
    // This and the similar returns after each switch below are reached only for values outside the
    // declared enumerators.
    return "Ssh";
}

std::string_view kind_document_text(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::Ssh:
        return "SSH";
    case ConnectionKind::Vnc:
        return "VNC";
    case ConnectionKind::Rdp:
        return "RDP";
    case ConnectionKind::Pemu:
        return "Pemu";
    }
    return "SSH";
}

std::string_view kind_search_label(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::Ssh:
        return "ssh";
    case ConnectionKind::Vnc:
        return "vnc";
    case ConnectionKind::Rdp:
        return "rdp";
    case ConnectionKind::Pemu:
        return "pemu";
    }
    return "ssh";
}

// The comparison is exact and case-sensitive: "vnc" or "Rdp " reads as `Ssh`.
ConnectionKind kind_from_document_text(std::string_view text) {
    if (text == "VNC") {
        return ConnectionKind::Vnc;
    }
    if (text == "RDP") {
        return ConnectionKind::Rdp;
    }
    if (text == "Pemu") {
        return ConnectionKind::Pemu;
    }
    return ConnectionKind::Ssh;
}

// Because this compares against `kind_payload_name`, it accepts exactly the writer's outputs, and
// matching is case-sensitive: "ssh" returns false and leaves `out` untouched.
bool kind_from_payload_name(std::string_view name, ConnectionKind& out) {
    for (auto kind : kAllKinds) {
        if (kind_payload_name(kind) == name) {
            out = kind;
            return true;
        }
    }
    return false;
}

std::uint16_t default_port(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::Ssh:
        return 22;
    case ConnectionKind::Vnc:
        return 5900;
    case ConnectionKind::Rdp:
        return 3389;
    case ConnectionKind::Pemu:
        return 0;
    }
    return 0;
}

bool keeps_user(ConnectionKind kind) {
    return kind == ConnectionKind::Ssh || kind == ConnectionKind::Rdp;
}

std::string_view auth_payload_name(AuthMethod auth) {
    switch (auth) {
    case AuthMethod::Password:
        return "Password";
    case AuthMethod::PublicKey:
        return "PublicKey";
    case AuthMethod::DeviceIdentity:
        return "DeviceIdentity";
    }
    return "Password";
}

std::string_view auth_document_text(AuthMethod auth) {
    switch (auth) {
    case AuthMethod::Password:
        return "Password";
    case AuthMethod::PublicKey:
        return "Public key";
    case AuthMethod::DeviceIdentity:
        return "Device identity";
    }
    return "Password";
}

std::string_view auth_identifier(AuthMethod auth) {
    switch (auth) {
    case AuthMethod::Password:
        return "password";
    case AuthMethod::PublicKey:
        return "public-key";
    case AuthMethod::DeviceIdentity:
        return "device-identity";
    }
    return "password";
}

AuthMethod auth_from_document_text(std::string_view text) {
    // The comparison is case-sensitive: "public key" reads as `Password`.
    if (text == "Public key") {
        return AuthMethod::PublicKey;
    }
    if (text == "Device identity") {
        return AuthMethod::DeviceIdentity;
    }
    return AuthMethod::Password;
}

// It inverts `auth_payload_name` by scanning, so "Public key", which is the document text, is
// refused here.
bool auth_from_payload_name(std::string_view name, AuthMethod& out) {
    for (auto auth : kAllAuthMethods) {
        if (auth_payload_name(auth) == name) {
            out = auth;
            return true;
        }
    }
    return false;
}

// VNC and RDP share one single-entry array.
std::span<const AuthMethod> allowed_auth(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::Ssh:
        return kSshAuth;
    case ConnectionKind::Vnc:
    case ConnectionKind::Rdp:
        return kPasswordOnly;
    case ConnectionKind::Pemu:
        return kDeviceOnly;
    }
    return kPasswordOnly;
}

// This is a linear scan over at most two entries. For example, `auth_compatible(PublicKey, Vnc)`
// searches {Password} and returns false.
bool auth_compatible(AuthMethod auth, ConnectionKind kind) {
    for (auto allowed : allowed_auth(kind)) {
        if (allowed == auth) {
            return true;
        }
    }
    return false;
}

std::string_view presence_document_text(Presence presence) {
    switch (presence) {
    case Presence::Online:
        return "online";
    case Presence::Offline:
        return "offline";
    case Presence::Unknown:
        return "unknown";
    }
    return "unknown";
}

Presence presence_from_document_text(std::string_view text) {
    // The comparison is case-sensitive: "Online" reads as `Unknown`.
    if (text == "online") {
        return Presence::Online;
    }
    if (text == "offline") {
        return Presence::Offline;
    }
    return Presence::Unknown;
}

std::string profile_title(const ConnectionProfile& profile) {
    // Trimming only decides which field is used; the name is returned untrimmed. A name of "  "
    // yields the host, and " Box " yields " Box ".
    return trim_text(profile.name).empty() ? profile.host : profile.name;
}

std::string_view picture_document_text(PictureQuality picture) {
    switch (picture) {
    case PictureQuality::Balanced:
        return "balanced";
    case PictureQuality::Lossless:
        return "lossless";
    case PictureQuality::Low:
        return "low";
    }
    return "balanced";
}

// It matches the document texts only, so "best", which is the identifier for `Lossless`, is
// refused and `out` is left as it was.
bool picture_from_text(std::string_view text, PictureQuality& out) {
    for (auto picture : kAllPictureQualities) {
        if (picture_document_text(picture) == text) {
            out = picture;
            return true;
        }
    }
    return false;
}

// The label "Best" differs from the stored "lossless" and from the identifier "best"; only the
// stored form is read back.
std::string_view picture_label(PictureQuality picture) {
    switch (picture) {
    case PictureQuality::Balanced:
        return "Balanced";
    case PictureQuality::Lossless:
        return "Best";
    case PictureQuality::Low:
        return "Low bandwidth";
    }
    return "Balanced";
}

std::string_view picture_identifier(PictureQuality picture) {
    switch (picture) {
    case PictureQuality::Balanced:
        return "balanced";
    case PictureQuality::Lossless:
        return "best";
    case PictureQuality::Low:
        return "low-bandwidth";
    }
    return "balanced";
}

} // namespace remote::actions
