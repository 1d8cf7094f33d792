/*
 * Keeps the connection form's model consistent and decides which validation messages it shows.
 * problems() adds length checks to the form's own validation, and those lengths are counted on
 * trimmed text by UTF-8 characters. shown_problems() and shown_messages() filter and join those
 * messages using the touched flags and submit_attempted. set_kind and pick_device clear the port
 * and set DeviceIdentity auth for Pemu; load also leaves a Pemu port empty. Field numbers 1 to 5
 * stand for name, host, port, user and group in text, set_text, tab_order and next_field.
 */
#include "app/FormState.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "actions/RemoteAction.h"

namespace remote::app {

using actions::AuthMethod;
using actions::ConnectionKind;

namespace {

// Strips spaces, tabs, CR and LF at both ends, and empty or all-blank input gives an empty view.
// The result points into the caller's text, so for "  ab \n" first is 2 and last is 3, which gives
// "ab".
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

/// Characters as a saved connection counts them: Unicode scalar values of the trimmed text.
std::size_t saved_chars(std::string_view text) {
    const auto kept = trimmed(text);
    // Counts every byte that is not a UTF-8 continuation byte (top bits 10), so "né" is three
    // bytes (6E C3 A9) and counts as 2.
    return static_cast<std::size_t>(std::count_if(kept.begin(), kept.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0u) != 0x80u;
    }));
}

} // namespace

std::vector<std::string> FormState::problems() const {
    auto problems = actions::form_problems(form);
    struct Limit {
        std::string_view label;
        // A reference into `form`, which is valid because the array lives only for this call.
        const std::string& text;
        std::size_t max_chars;
    };
    // The port and picture get no length limit here.
    const std::array<Limit, 4> limits{{{"Name", form.name, actions::kMaxNameChars},
                                       {"Host", form.host, actions::kMaxHostChars},
                                       {"User", form.user, actions::kMaxUserChars},
                                       {"Group", form.group, actions::kMaxGroupChars}}};
    for (const auto& limit : limits) {
        // The count is taken after trimming, so surrounding blanks are free, and a text of exactly
        // max_chars passes.
        if (saved_chars(limit.text) > limit.max_chars) {
            problems.push_back(fmt::format("{} is longer than {} characters", limit.label, limit.max_chars));
        }
    }
    return problems;
}

std::vector<std::string> FormState::shown_problems() const {
    std::vector<std::string> shown;
    // Binding the returned vector by non-const reference keeps it alive for the loop and lets each
    // kept message be moved out.
    for (auto& message : problems()) {
        // Messages are classified by their leading text, so these prefixes must match the wording
        // the validation produces.
        const bool about_name = message.starts_with(actions::kNameRequired);
        const bool about_host = message.starts_with(actions::kHostRequired) ||
                                message.starts_with(actions::kPemuHostProblem);
        const bool about_port = message.starts_with("Port");
        // Before a save is tried, a name, host or port message waits until that field has been
        // left. Any other message shows at once; for example, an empty host stays hidden until
        // touch(kHostField).
        const bool visible = submit_attempted || (about_name && name_touched) || (about_host && host_touched) ||
                           (about_port && port_touched) || (!about_name && !about_host && !about_port);
        if (visible) {
            shown.push_back(std::move(message));
        }
    }
    return shown;
}

std::string FormState::shown_messages() const {
    std::string joined;
    for (const auto& message : shown_problems()) {
        // Puts " · " only between messages, so ["A", "B"] becomes "A · B" and no messages give "".
        joined += joined.empty() ? message : " \u00b7 " + message;
    }
    return joined;
}

// Also clears submit_attempted and every touched flag, and restores the member-initialiser
// defaults such as port "22".
void FormState::reset() { *this = FormState{}; }

void FormState::load(const actions::ConnectionProfile& profile) {
    // Resetting first keeps touched flags and a tried save from a previous edit off the loaded
    // profile.
    reset();
    form.name = profile.name;
    form.host = profile.host;
    // A non-Pemu port is shown as its decimal text, for example 2222 becomes "2222".
    form.port = profile.kind == ConnectionKind::Pemu ? std::string() : fmt::format("{}", profile.port);
    form.user = profile.user;
    form.group = profile.group;
    form.kind = profile.kind;
    form.auth = profile.auth;
    form.picture = profile.picture;
}

void FormState::set_kind(ConnectionKind kind) {
    form.kind = kind;
    if (kind == ConnectionKind::Pemu) {
        form.port.clear();
        form.auth = AuthMethod::DeviceIdentity;
        return;
    }
    const auto port = trimmed(form.port);
    // Only an empty (or blank) or "0" port takes the kind's default. A port the user typed
    // survives a kind switch, while one cleared by an earlier switch to Pemu is refilled.
    if (port.empty() || port == "0") {
        form.port = fmt::format("{}", actions::default_port(kind));
    }
    if (!actions::auth_compatible(form.auth, kind)) {
        // allowed_auth must name at least one method for each non-Pemu kind, since front() is read
        // unconditionally.
        form.auth = actions::allowed_auth(kind).front();
    }
}

void FormState::pick_device(const DiscoveredDevice& device) {
    form.name = device.name;
    // The host becomes the device's endpoint id, which first_problem_field later checks with
    // is_device_endpoint_id.
    form.host = device.endpoint_id;
    form.kind = ConnectionKind::Pemu;
    form.auth = AuthMethod::DeviceIdentity;
    form.port.clear();
}

void FormState::touch(int field) {
    // The flags are sticky: once set they stay set until reset, and the user, group or any other
    // number changes nothing.
    name_touched = name_touched || field == kNameField;
    host_touched = host_touched || field == kHostField;
    port_touched = port_touched || field == kPortField;
}

const std::string& FormState::text(int field) const {
    switch (field) {
    case kNameField: return form.name;
    case kHostField: return form.host;
    case kPortField: return form.port;
    case kUserField: return form.user;
    // Every number other than 1 to 4 maps to the group, so text() always returns a valid
    // reference; set_text instead ignores unknown numbers.
    default: return form.group;
    }
}

void FormState::set_text(int field, std::string text) {
    switch (field) {
    case kNameField: form.name = std::move(text); break;
    case kHostField: form.host = std::move(text); break;
    case kPortField: form.port = std::move(text); break;
    case kUserField: form.user = std::move(text); break;
    case kGroupField: form.group = std::move(text); break;
    default: break;
    }
}

std::vector<int> FormState::tab_order() const {
    switch (form.kind) {
    case ConnectionKind::Ssh:
    case ConnectionKind::Rdp: return {kNameField, kHostField, kPortField, kUserField, kGroupField};
    case ConnectionKind::Vnc: return {kNameField, kHostField, kPortField, kGroupField};
    // VNC has no user field, and Pemu only has name and host.
    case ConnectionKind::Pemu: return {kNameField, kHostField};
    }
    return {kNameField};
}

int FormState::next_field(std::optional<int> focused) const {
    const auto order = tab_order();
    // A focused field missing from the current order (none, or the user field under VNC) goes to
    // the name field. With VNC's order {1,2,3,5}, Tab from 5 wraps to 1.
    const auto it = focused ? std::find(order.begin(), order.end(), *focused) : order.end();
    if (it == order.end()) {
        return kNameField;
    }
    return std::next(it) == order.end() ? order.front() : *std::next(it);
}

std::optional<int> FormState::first_problem_field() const {
    // The checks run in the order name, host, port, then device endpoint format, and length
    // problems map to no field.
    if (trimmed(form.name).empty()) {
        return kNameField;
    }
    if (trimmed(form.host).empty()) {
        return kHostField;
    }
    if (form.kind != ConnectionKind::Pemu && trimmed(form.port).empty()) {
        return kPortField;
    }
    // Here the host is non-empty but is not an endpoint id.
    if (form.kind == ConnectionKind::Pemu && !actions::is_device_endpoint_id(form.host)) {
        return kHostField;
    }
    return std::nullopt;
}

} // namespace remote::app
