/*
 * Follows the mDNS daemon's view of devices announcing the device service type and keeps a
 * DeviceTable of them for the UI thread. Session hooks start a browser when the daemon runs and
 * drop it when the daemon is lost. Each new instance gets a long-lived resolver, held through
 * m_tracked. Every resolution or removal goes into the table through update, which sets the
 * changed flag and calls the wake hook. The UI thread reads through take_update and the address
 * queries, all under m_mutex.
 */
#include "platform/discovery/AvahiDirectory.h"

#include <string_view>

#include <avahi-common/strlst.h>

#include "platform/discovery/Announcement.h"
#include "platform/discovery/AvahiAddress.h"

namespace pemu_ui::discovery {

namespace {

/// The value of `key` in a TXT record list, any bytes; empty when absent.
std::string_view txt_value(AvahiStringList* txt, std::string_view key) {
    // avahi_string_list_find takes a NUL-terminated key, and a string_view need not end in one, so
    // the key is copied first.
    const std::string wanted(key);
    AvahiStringList* entry = avahi_string_list_find(txt, wanted.c_str());
    if (entry == nullptr) {
        return {};
    }
    // An entry is "key=value" of `size` bytes; the value may hold any byte, NUL included.
    const auto* text = reinterpret_cast<const char*>(avahi_string_list_get_text(entry));
    const std::string_view whole(text, avahi_string_list_get_size(entry));
    // A bare key or a key not followed by '=' gives no value: for "id=abc" (size 6) whole[2] is
    // '=' and the value is "abc"; for "id" alone the size check fails.
    if (whole.size() <= key.size() || whole[key.size()] != '=') {
        return {};
    }
    return whole.substr(key.size() + 1);
}

} // namespace

support::Result<std::unique_ptr<AvahiDirectory>> AvahiDirectory::open() {
    std::unique_ptr<AvahiDirectory> directory(new AvahiDirectory());
    AvahiDirectory* self = directory.get();
    AvahiSession::Hooks hooks;
    // The hooks hold a raw pointer, which stays valid because the directory is allocated before
    // the session and the destructor resets m_session first; they may already run inside
    // AvahiSession::open.
    hooks.on_running = [self](AvahiClient* client) { self->start_browsing(client); };
    hooks.on_lost = [self] { self->forget_browsing(); };
    auto session = AvahiSession::open(std::move(hooks));
    if (!session) {
        return support::fail(session.error());
    }
    directory->m_session = std::move(*session);
    return directory;
}

AvahiDirectory::~AvahiDirectory() {
    // The session thread must be gone before the state its hooks use.
    m_session.reset();
}

bool AvahiDirectory::take_update(std::vector<DiscoveredDevice>& out) {
    std::lock_guard lock(m_mutex);
    if (!m_changed) {
        return false;
    }
    // Clearing the flag makes a second call with no new change return false and leave the caller's
    // list alone.
    m_changed = false;
    out = m_table.devices();
    return true;
}

std::optional<std::string> AvahiDirectory::address_of(const pemu_endpoint::EndpointId& endpoint) const {
    std::lock_guard lock(m_mutex);
    return m_table.address_of(endpoint);
}

std::vector<std::string> AvahiDirectory::addresses_of(const pemu_endpoint::EndpointId& endpoint) const {
    std::lock_guard lock(m_mutex);
    return m_table.addresses_of(endpoint);
}

void AvahiDirectory::set_wake(std::function<void()> wake) {
    bool pending = false;
    {
        std::lock_guard lock(m_mutex);
        m_wake = wake;
        pending = m_changed;
    }
    // Devices found before the hook existed would otherwise wait for an unrelated wake-up.
    if (pending && wake) {
        wake();
    }
}

void AvahiDirectory::update(const std::function<bool(DeviceTable&)>& change) {
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        // A change that returns false leaves the flag and the wake hook untouched, so unchanged
        // sightings cause no wake-up.
        if (!change(m_table)) {
            return;
        }
        m_changed = true;
        // The hook is copied under the lock and called after the lock is released, so the mutex is
        // not held while waking.
        wake = m_wake;
    }
    if (wake) {
        wake();
    }
}

void AvahiDirectory::start_browsing(AvahiClient* client) {
    // on_running can arrive again for the same client, and a second browser would report every
    // instance twice.
    if (m_browser != nullptr) {
        return;
    }
    const std::string type(kDeviceServiceType);
    m_browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr,
                                          AvahiLookupFlags{}, &AvahiDirectory::browsed, this);
}

void AvahiDirectory::forget_browsing() {
    // The client releases the browser and resolvers itself.
    m_browser = nullptr;
    m_tracked.clear();
    // lost_all only marks devices offline; their names and addresses stay listed.
    update([](DeviceTable& table) { return table.lost_all(); });
}

void AvahiDirectory::browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                             AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                             AvahiLookupResultFlags /*flags*/, void* self) {
    auto* directory = static_cast<AvahiDirectory*>(self);
    switch (event) {
    case AVAHI_BROWSER_NEW:
    case AVAHI_BROWSER_REMOVE: {
        if (name == nullptr || type == nullptr || domain == nullptr) {
            return;
        }
        ServiceKey key{interface, protocol, name, domain};
        if (event == AVAHI_BROWSER_NEW) {
            directory->instance_appeared(avahi_service_browser_get_client(browser), std::move(key), type);
        } else {
            directory->instance_gone(key);
        }
        return;
    }
    case AVAHI_BROWSER_FAILURE:
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        return;
    }
}

void AvahiDirectory::instance_appeared(AvahiClient* client, ServiceKey key, const char* type) {
    // A repeated NEW for a known key is ignored, and the cap keeps the number of resolvers within
    // the table's instance limit.
    if (m_tracked.contains(key) || m_tracked.size() >= DeviceTable::kMaxInstances) {
        return;
    }
    // Tracked lives on the heap so the pointer handed to the resolver as userdata stays fixed
    // while the map changes.
    auto tracked = std::make_unique<Tracked>(Tracked{this, key, nullptr});
    // The resolver stays while the instance is announced, so a changed TXT record or address
    // is followed too.
    tracked->resolver = avahi_service_resolver_new(
        client, key.interface, key.protocol, key.name.c_str(), type, key.domain.c_str(), AVAHI_PROTO_UNSPEC,
        AvahiLookupFlags{}, &AvahiDirectory::resolved, tracked.get());
    // When the resolver cannot be created the instance is not tracked; a later NEW for it tries
    // again.
    if (tracked->resolver == nullptr) {
        return;
    }
    m_tracked.emplace(std::move(key), std::move(tracked));
}

void AvahiDirectory::instance_gone(const ServiceKey& key) {
    auto it = m_tracked.find(key);
    if (it != m_tracked.end()) {
        drop_resolver(*it->second);
        m_tracked.erase(it);
    }
    // The table is updated even when nothing is tracked, since an instance whose resolver failed
    // was erased from m_tracked but may still be listed.
    update([&key](DeviceTable& table) { return table.removed(key); });
}

void AvahiDirectory::drop_resolver(Tracked& tracked) {
    if (tracked.resolver != nullptr) {
        avahi_service_resolver_free(tracked.resolver);
        tracked.resolver = nullptr;
    }
}

void AvahiDirectory::resolved(AvahiServiceResolver* /*resolver*/, AvahiIfIndex /*interface*/,
                              AvahiProtocol /*protocol*/, AvahiResolverEvent event, const char* /*name*/,
                              const char* /*type*/, const char* /*domain*/, const char* host_name,
                              const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                              AvahiLookupResultFlags /*flags*/, void* tracked) {
    auto& entry = *static_cast<Tracked*>(tracked);
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
        entry.owner->instance_resolved(entry, host_name == nullptr ? "" : host_name, *address, port, txt);
        return;
    }
    // A resolver that failed (timed out) is released; the instance is retried when it is
    // announced anew, and its removal still clears it from the table.
    auto* owner = entry.owner;
    // The key is copied because erasing the map entry destroys the Tracked, and with it entry.key;
    // entry must not be used after the erase.
    const ServiceKey key = entry.key;
    owner->drop_resolver(entry);
    owner->m_tracked.erase(key);
}

void AvahiDirectory::instance_resolved(Tracked& tracked, std::string_view host, const AvahiAddress& address,
                                       uint16_t port, AvahiStringList* txt) {
    ServiceSighting sighting;
    sighting.host = host;
    sighting.name = tracked.key.name;
    // With no id entry the text is empty, the table cannot parse it and drops the instance as if
    // removed.
    sighting.id_text = txt_value(txt, kEndpointTxtKey);
    // The interface from the key lets a link-local IPv6 address carry its scope.
    sighting.address = format_service_address(address, port, tracked.key.interface);
    sighting.ipv6 = address.proto == AVAHI_PROTO_INET6;
    update([&](DeviceTable& table) { return table.resolved(tracked.key, sighting); });
}

} // namespace pemu_ui::discovery
