/*
 * Checks the connection form's texts and builds the profile a save writes. Every text is trimmed
 * before it is checked or stored. `parse_port_text` serves both ends: `form_problems` reports a
 * port that does not parse or is 0, while `profile_from_form` falls back to the kind's default
 * port. `profile_problem` carries the kind and auth rules that `form_problems` appends last.
 */
#include "actions/Validation.h"

#include "actions/Text.h"
#include "platform/endpoint/EndpointId.h"

namespace remote::actions {

namespace {

constexpr std::uint32_t kMaxPort = 65535;

// A value outside the four enumerators leaves the switch and gets the SSH sentence.
std::string_view auth_problem(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::Ssh:
        return kSshAuthProblem;
    case ConnectionKind::Vnc:
        return kVncAuthProblem;
    case ConnectionKind::Rdp:
        return kRdpAuthProblem;
    case ConnectionKind::Pemu:
        return kPemuAuthProblem;
    }
    return kSshAuthProblem;
}

} // namespace

bool is_device_endpoint_id(std::string_view text) {
    return pemu_endpoint::EndpointId::parse(trim_text(text)).has_value();
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
    text = trim_text(text);
    // Only one leading '+' is dropped, so "++80" fails on its second '+', and "+" alone becomes
    // empty and gives nothing.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Checked per digit, so a long run of digits cannot overflow the accumulator.
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // For example, "65536" passes at 6553 and fails on its last digit, as 65536 is above
        // 65535.
        if (value > kMaxPort) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::string> profile_problem(ConnectionKind kind, std::string_view host, AuthMethod auth) {
    if (!auth_compatible(auth, kind)) {
        return std::string(auth_problem(kind));
    }
    const std::string_view trimmed = trim_text(host);
    // An empty host is skipped here, so a Pemu form with no host reports only "Host is required".
    if (kind == ConnectionKind::Pemu && !trimmed.empty() && !is_device_endpoint_id(trimmed)) {
        return std::string(kPemuHostProblem);
    }
    return std::nullopt;
}

std::vector<std::string> form_problems(const ProfileForm& form) {
    std::vector<std::string> problems;
    if (trim_text(form.name).empty()) {
        problems.emplace_back(kNameRequired);
    }
    const std::string_view host = trim_text(form.host);
    if (host.empty()) {
        problems.emplace_back(kHostRequired);
    }
    // Pemu profiles have no port, so their port text is never checked.
    if (form.kind != ConnectionKind::Pemu) {
        const auto port = parse_port_text(form.port);
        // "0" parses to 0 but is still out of range for a form.
        if (!port || *port == 0) {
            problems.emplace_back(kPortOutOfRange);
        }
    }
    if (auto problem = profile_problem(form.kind, host, form.auth)) {
        problems.push_back(std::move(*problem));
    }
    return problems;
}

ConnectionProfile profile_from_form(const ProfileForm& form, const ConnectionId& id) {
    ConnectionProfile profile;
    profile.id = id;
    profile.name = std::string(trim_text(form.name));
    profile.host = std::string(trim_text(form.host));
    profile.group = std::string(trim_text(form.group));
    profile.user = keeps_user(form.kind) ? std::string(trim_text(form.user)) : std::string();
    if (form.kind == ConnectionKind::Pemu) {
        profile.port = 0;
    } else {
        // Only text that does not parse falls back to the default port; "0" parses and is stored
        // as 0, so rejecting it is left to `form_problems`.
        profile.port = parse_port_text(form.port).value_or(default_port(form.kind));
    }
    profile.kind = form.kind;
    profile.auth = form.auth;
    profile.picture = form.kind == ConnectionKind::Vnc ? form.picture : PictureQuality::Balanced;
    profile.favorite = false;
    profile.presence = Presence::Unknown;
    profile.last_used = "Never";
    return profile;
}

} // namespace remote::actions
