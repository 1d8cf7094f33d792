#pragma once

#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/discovery/DeviceDirectory.h"

namespace pemu_ui::discovery {

/// One announced service instance as the daemon names it: the same device is usually seen
/// once per interface and address family.
struct ServiceKey {
    int interface = 0;
    int protocol = 0;
    std::string name;
    std::string domain;
    friend auto operator<=>(const ServiceKey&, const ServiceKey&) = default;
    friend bool operator==(const ServiceKey&, const ServiceKey&) = default;
};

/// What the network told us about one resolved instance, before any of it is trusted.
struct ServiceSighting {
    std::string_view name;    ///< the instance name, any bytes
    std::string_view id_text; ///< the value of the id TXT record, any bytes
    std::string address;      ///< "HOST:PORT" built from the resolved address
    bool ipv6 = false;
};

/// The devices seen on the network, built from announcements (outside input): sightings whose
/// id is not an endpoint id are ignored, names are repaired and bounded, and the number of
/// instances and devices kept is bounded. A device stays listed, offline, once its last
/// instance is gone, and is online again when seen again.
///
/// Threads: not synchronised; the owner guards it.
class DeviceTable {
  public:
    /// More instances than this at once are not followed (a flood of announcements must not
    /// grow memory without end); their devices show up once others have gone.
    static constexpr std::size_t kMaxInstances = 512;
    /// Devices kept for the rest of the run, online or not.
    static constexpr std::size_t kMaxDevices = 256;
    /// Longest device name kept, in bytes of UTF-8, cut at a character boundary.
    static constexpr std::size_t kMaxNameBytes = 128;

    /// An instance resolved (or resolved again with new data). True when the list changed.
    bool resolved(const ServiceKey& key, const ServiceSighting& sighting);
    /// An instance went away. True when the list changed.
    bool removed(const ServiceKey& key);
    /// The daemon went away: every device is offline. True when the list changed.
    bool lost_all();

    /// Every device, ordered by name, then endpoint id.
    [[nodiscard]] std::vector<DiscoveredDevice> devices() const;
    [[nodiscard]] std::optional<std::string> address_of(const pemu_endpoint::EndpointId& endpoint) const;

  private:
    struct Instance {
        pemu_endpoint::EndpointId endpoint;
        std::string name;
        std::string address;
        bool ipv6 = false;
    };
    struct Device {
        std::string name;
        std::string address;
        bool online = false;
    };
    /// Recomputes one device from its live instances; true when it changed.
    bool refresh(const pemu_endpoint::EndpointId& endpoint);

    std::map<ServiceKey, Instance> m_instances;
    std::unordered_map<pemu_endpoint::EndpointId, Device> m_devices;
};

/// A device name fit to show: valid UTF-8, control characters replaced, at most
/// `DeviceTable::kMaxNameBytes` bytes without a character cut in half.
[[nodiscard]] std::string display_name(std::string_view raw);

} // namespace pemu_ui::discovery
