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
    friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

struct SampleWorkspace {
    std::vector<actions::ConnectionProfile> connections;
    std::vector<DiscoveredDevice> devices;
};

/// The fixed machines and devices of sample mode, for visual review. Every call gives the same
/// data with fresh connection ids.
SampleWorkspace build_sample_workspace();

} // namespace remote::app
