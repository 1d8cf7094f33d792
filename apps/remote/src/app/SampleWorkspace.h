#pragma once

#include <string>
#include <vector>

#include "actions/ConnectionProfile.h"

namespace remote::app {

/// A device the connection form offers as a target.
struct DiscoveredDevice {
    std::string name;
    std::string endpoint_id;
    bool online = false;
    /// Announcements that disagree on the device's name or host claim this id: only the
    /// handshake tells which one (if any) is the device.
    bool conflicting = false;
    friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

/// What the form says of a device whose id several announcements claim.
inline constexpr const char* kClaimedBySeveral = "several claim this id";

struct SampleWorkspace {
    std::vector<actions::ConnectionProfile> connections;
    std::vector<DiscoveredDevice> devices;
};

/// The fixed machines and devices of sample mode, for visual review. Every call gives the same
/// data with fresh connection ids.
SampleWorkspace build_sample_workspace();

} // namespace remote::app
