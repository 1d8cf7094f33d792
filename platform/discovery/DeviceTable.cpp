#include "platform/discovery/DeviceTable.h"

#include <algorithm>
#include <tuple>

#include "support/Utf8.h"

namespace pemu_ui::discovery {

namespace {

/// Characters that change how the text around them is laid out or read without showing
/// anything themselves: bidirectional embeddings, overrides, isolates and marks, and
/// zero-width spaces and joiners. In a name from the network they would let one device pose as
/// another ("Office" and "Off\u200Bice") or turn the rest of a line around.
bool is_invisible_format(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

} // namespace

std::string display_name(std::string_view raw) {
    std::string name;
    for (std::size_t i = 0; i < raw.size();) {
        const auto unit = support::decode_utf8(raw, i);
        i += unit.length;
        if (unit.valid && is_invisible_format(unit.scalar)) {
            continue;
        }
        const bool control =
            unit.valid && (unit.scalar < 0x20 || (unit.scalar >= 0x7F && unit.scalar < 0xA0));
        const char32_t shown = (unit.valid && !control) ? unit.scalar : support::kReplacementCharacter;
        std::string encoded;
        support::append_utf8(encoded, shown);
        if (name.size() + encoded.size() > DeviceTable::kMaxNameBytes) {
            break;
        }
        name += encoded;
    }
    return name;
}

bool DeviceTable::resolved(const ServiceKey& key, const ServiceSighting& sighting) {
    auto endpoint = pemu_endpoint::EndpointId::parse(sighting.id_text);
    if (!endpoint) {
        // An instance that changed its id to garbage is no longer that device.
        return removed(key);
    }
    auto existing = m_instances.find(key);
    std::optional<pemu_endpoint::EndpointId> previous;
    if (existing != m_instances.end()) {
        previous = existing->second.endpoint;
    } else if (m_instances.size() >= kMaxInstances) {
        return false;
    }
    if (!m_devices.contains(*endpoint) && m_devices.size() >= kMaxDevices && !evict_one_offline()) {
        return false;
    }
    m_instances.insert_or_assign(key, Instance{*endpoint, display_name(sighting.name), sighting.address,
                                               sighting.ipv6, std::string(sighting.host)});
    bool changed = refresh(*endpoint);
    if (previous && !(*previous == *endpoint)) {
        changed = refresh(*previous) || changed;
    }
    return changed;
}

bool DeviceTable::removed(const ServiceKey& key) {
    auto it = m_instances.find(key);
    if (it == m_instances.end()) {
        return false;
    }
    const auto endpoint = it->second.endpoint;
    m_instances.erase(it);
    return refresh(endpoint);
}

bool DeviceTable::lost_all() {
    m_instances.clear();
    bool changed = false;
    for (auto& [endpoint, device] : m_devices) {
        changed = changed || device.online;
        device.online = false;
    }
    return changed;
}

std::string DeviceTable::shown_address(const Device& device) {
    return device.addresses.empty() ? std::string() : device.addresses.front();
}

bool DeviceTable::evict_one_offline() {
    auto oldest = m_devices.end();
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        if (!it->second.online &&
            (oldest == m_devices.end() || it->second.last_seen < oldest->second.last_seen)) {
            oldest = it;
        }
    }
    if (oldest == m_devices.end()) {
        return false;
    }
    m_devices.erase(oldest);
    return true;
}

bool DeviceTable::refresh(const pemu_endpoint::EndpointId& endpoint) {
    // The device shows its name and address from one chosen live instance, the same one
    // whatever order announcements arrive in: IPv4 before IPv6 (an IPv6 link-local address is
    // the least portable), then by instance. The other instances' addresses follow in that order.
    std::vector<std::pair<const ServiceKey*, const Instance*>> live;
    for (const auto& [key, instance] : m_instances) {
        if (instance.endpoint == endpoint) {
            live.emplace_back(&key, &instance);
        }
    }
    std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
        return std::tie(a.second->ipv6, *a.first) < std::tie(b.second->ipv6, *b.first);
    });
    auto it = m_devices.find(endpoint);
    if (live.empty()) {
        if (it == m_devices.end() || !it->second.online) {
            return false;
        }
        it->second.online = false; // keeps its last name, addresses and conflict
        return true;
    }
    Device next;
    next.name = live.front().second->name;
    next.online = true;
    next.last_seen = ++m_changes;
    const auto& [first_key, first] = live.front();
    for (const auto& [key, instance] : live) {
        // One device announces the same name from one host on every interface and address
        // family; any other name or host is a second claimant of the id.
        next.conflicting = next.conflicting || key->name != first_key->name || instance->host != first->host;
        if (!instance->address.empty() && std::find(next.addresses.begin(), next.addresses.end(),
                                                    instance->address) == next.addresses.end()) {
            next.addresses.push_back(instance->address);
        }
    }
    if (it == m_devices.end()) {
        m_devices.emplace(endpoint, std::move(next));
        return true;
    }
    Device& device = it->second;
    // Only what the list shows counts as a change; the other addresses are read on demand.
    const bool changed = device.name != next.name || shown_address(device) != shown_address(next) ||
                         !device.online || device.conflicting != next.conflicting;
    device = std::move(next);
    return changed;
}

std::vector<DiscoveredDevice> DeviceTable::devices() const {
    std::vector<DiscoveredDevice> list;
    list.reserve(m_devices.size());
    for (const auto& [endpoint, device] : m_devices) {
        list.push_back(DiscoveredDevice{device.name, endpoint, shown_address(device), device.online,
                                        device.conflicting});
    }
    std::sort(list.begin(), list.end(), [](const DiscoveredDevice& a, const DiscoveredDevice& b) {
        return std::tie(a.name, a.endpoint.bytes()) < std::tie(b.name, b.endpoint.bytes());
    });
    return list;
}

std::optional<std::string> DeviceTable::address_of(const pemu_endpoint::EndpointId& endpoint) const {
    auto it = m_devices.find(endpoint);
    if (it == m_devices.end() || it->second.addresses.empty()) {
        return std::nullopt;
    }
    return it->second.addresses.front();
}

std::vector<std::string> DeviceTable::addresses_of(const pemu_endpoint::EndpointId& endpoint) const {
    auto it = m_devices.find(endpoint);
    return it == m_devices.end() ? std::vector<std::string>{} : it->second.addresses;
}

} // namespace pemu_ui::discovery
