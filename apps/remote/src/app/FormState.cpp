#include "app/FormState.h"

#include <algorithm>
#include <fmt/format.h>

namespace remote::app {

using actions::AuthMethod;
using actions::ConnectionKind;

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

void FormState::reset() { *this = FormState{}; }

void FormState::load(const actions::ConnectionProfile& profile) {
    reset();
    form.name = profile.name;
    form.host = profile.host;
    form.port = profile.kind == ConnectionKind::Pemu ? std::string() : fmt::format("{}", profile.port);
    form.user = profile.user;
    form.group = profile.group;
    form.kind = profile.kind;
    form.auth = profile.auth;
}

void FormState::set_kind(ConnectionKind kind) {
    form.kind = kind;
    if (kind == ConnectionKind::Pemu) {
        form.port.clear();
        form.auth = AuthMethod::DeviceIdentity;
        return;
    }
    const auto port = trimmed(form.port);
    if (port.empty() || port == "0") {
        form.port = fmt::format("{}", actions::default_port(kind));
    }
    if (!actions::auth_compatible(form.auth, kind)) {
        form.auth = actions::allowed_auth(kind).front();
    }
}

void FormState::pick_device(const DiscoveredDevice& device) {
    form.name = device.name;
    form.host = device.endpoint_id;
    form.kind = ConnectionKind::Pemu;
    form.auth = AuthMethod::DeviceIdentity;
    form.port.clear();
}

void FormState::touch(int field) {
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
    case ConnectionKind::Pemu: return {kNameField, kHostField};
    }
    return {kNameField};
}

int FormState::next_field(std::optional<int> focused) const {
    const auto order = tab_order();
    const auto it = focused ? std::find(order.begin(), order.end(), *focused) : order.end();
    if (it == order.end()) {
        return kNameField;
    }
    return std::next(it) == order.end() ? order.front() : *std::next(it);
}

std::optional<int> FormState::first_problem_field() const {
    if (trimmed(form.name).empty()) {
        return kNameField;
    }
    if (trimmed(form.host).empty()) {
        return kHostField;
    }
    if (form.kind != ConnectionKind::Pemu && trimmed(form.port).empty()) {
        return kPortField;
    }
    if (form.kind == ConnectionKind::Pemu && !actions::is_device_endpoint_id(form.host)) {
        return kHostField;
    }
    return std::nullopt;
}

} // namespace remote::app
