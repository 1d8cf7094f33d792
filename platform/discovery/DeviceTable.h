#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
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
    std::string_view host{}; ///< the host name the instance says it runs on, any bytes
};

/// The devices seen on the network, built from announcements (outside input): sightings whose
/// id is not an endpoint id are ignored, names are repaired and bounded, and the number of
/// instances and devices kept is bounded. A device stays listed, offline, once its last
/// instance is gone, and is online again when seen again. Every address announced for an id
/// is kept, since anyone may announce any id; an id announced under different names or from
/// different hosts is marked `conflicting`.
///
/// Threads: not synchronised; the owner guards it.
class DeviceTable {
  public:
    /// More instances than this at once are not followed (a flood of announcements must not
    /// grow memory without end); their devices show up once others have gone.
    static constexpr std::size_t kMaxInstances = 512;
    /// Devices kept, online or not. At the limit a new device takes the place of the device
    /// that has been offline longest; while every kept device is online, it is not listed.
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
    /// Every address the device was last announced at, `address_of` first, without repeats.
    [[nodiscard]] std::vector<std::string> addresses_of(const pemu_endpoint::EndpointId& endpoint) const;

  private:
    struct Instance {
        pemu_endpoint::EndpointId endpoint;
        std::string name;
        std::string address;
        bool ipv6 = false;
        std::string host;
    };
    struct Device {
        std::string name;
        std::vector<std::string> addresses; ///< the shown one first
        bool online = false;
        bool conflicting = false;
        /// When the device was last seen online, on the table's own count of changes.
        std::uint64_t last_seen = 0;
    };
    [[nodiscard]] static std::string shown_address(const Device& device);
    /// Recomputes one device from its live instances; true when it changed.
    bool refresh(const pemu_endpoint::EndpointId& endpoint);
    /// Makes room for one more device by dropping the device offline longest; false when
    /// every kept device is online.
    bool evict_one_offline();

    std::map<ServiceKey, Instance> m_instances;
    std::unordered_map<pemu_endpoint::EndpointId, Device> m_devices;
    std::uint64_t m_changes = 0;
};

/// A device name fit to show: valid UTF-8, control characters replaced, bidirectional
/// controls and zero-width characters removed (they could make one name pass for another or
/// reorder what follows it), at most `DeviceTable::kMaxNameBytes` bytes without a character
/// cut in half.
[[nodiscard]] std::string display_name(std::string_view raw);

} // namespace pemu_ui::discovery
