#include "platform/discovery/DeviceTable.h"

#include <algorithm>
#include <tuple>

#include "support/Utf8.h"

namespace pemu_ui::discovery {

std::string display_name(std::string_view raw) {
    std::string name;
    for (std::size_t i = 0; i < raw.size();) {
        const auto unit = support::decode_utf8(raw, i);
        const bool control = unit.valid && (unit.scalar < 0x20 || (unit.scalar >= 0x7F && unit.scalar < 0xA0));
        const char32_t shown = (unit.valid && !control) ? unit.scalar : support::kReplacementCharacter;
        std::string encoded;
        support::append_utf8(encoded, shown);
        if (name.size() + encoded.size() > DeviceTable::kMaxNameBytes) {
            break;
        }
        name += encoded;
        i += unit.length;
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
    if (!m_devices.contains(*endpoint) && m_devices.size() >= kMaxDevices) {
        return false;
    }
    m_instances.insert_or_assign(key, Instance{*endpoint, display_name(sighting.name), sighting.address, sighting.ipv6});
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

bool DeviceTable::refresh(const pemu_endpoint::EndpointId& endpoint) {
    // The device shows its name and address from one chosen live instance, the same one
    // whatever order announcements arrive in: IPv4 before IPv6 (an IPv6 link-local address is
    // the least portable), then by instance.
    const Instance* chosen = nullptr;
    const ServiceKey* chosen_key = nullptr;
    for (const auto& [key, instance] : m_instances) {
        if (!(instance.endpoint == endpoint)) {
            continue;
        }
        if (chosen == nullptr || std::tie(instance.ipv6, key) < std::tie(chosen->ipv6, *chosen_key)) {
            chosen = &instance;
            chosen_key = &key;
        }
    }
    auto it = m_devices.find(endpoint);
    if (chosen == nullptr) {
        if (it == m_devices.end() || !it->second.online) {
            return false;
        }
        it->second.online = false; // keeps its last name and address
        return true;
    }
    Device next{chosen->name, chosen->address, true};
    if (it == m_devices.end()) {
        m_devices.emplace(endpoint, std::move(next));
        return true;
    }
    Device& device = it->second;
    const bool changed = device.name != next.name || device.address != next.address || !device.online;
    device = std::move(next);
    return changed;
}

std::vector<DiscoveredDevice> DeviceTable::devices() const {
    std::vector<DiscoveredDevice> list;
    list.reserve(m_devices.size());
    for (const auto& [endpoint, device] : m_devices) {
        list.push_back(DiscoveredDevice{device.name, endpoint, device.address, device.online});
    }
    std::sort(list.begin(), list.end(), [](const DiscoveredDevice& a, const DiscoveredDevice& b) {
        return std::tie(a.name, a.endpoint.bytes()) < std::tie(b.name, b.endpoint.bytes());
    });
    return list;
}

std::optional<std::string> DeviceTable::address_of(const pemu_endpoint::EndpointId& endpoint) const {
    auto it = m_devices.find(endpoint);
    if (it == m_devices.end() || it->second.address.empty()) {
        return std::nullopt;
    }
    return it->second.address;
}

} // namespace pemu_ui::discovery
