/*
 * Builds the device-id line the window shows from this user's endpoint identity. Any failure to
 * find or load that identity becomes a problem sentence instead of an error.
 */
#include "app/OwnDeviceId.h"

#include "platform/endpoint/Identity.h"

namespace remote::app {

OwnDeviceId OwnDeviceId::load_for_user() {
    auto path = pemu_endpoint::Identity::default_path();
    if (!path) {
        return {{}, "This device's id is unavailable: " + path.error()};
    }
    auto identity = pemu_endpoint::Identity::load_or_create(*path);
    if (!identity) {
        return {{}, "This device's id is unavailable: " + identity.error()};
    }
    return of(identity->id());
}

std::string OwnDeviceId::text() const {
    // A known id always wins over a problem message.
    if (!grouped.empty()) {
        return "This device: " + grouped;
    }
    return problem;
}

std::string grouped_endpoint(std::string_view host) {
    auto id = pemu_endpoint::EndpointId::parse(host);
    // A host that does not parse as an endpoint id gives an empty string.
    return id ? id->to_grouped_string() : std::string();
}

} // namespace remote::app
