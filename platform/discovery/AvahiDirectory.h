#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <avahi-client/lookup.h>

#include "platform/discovery/AvahiSession.h"
#include "platform/discovery/DeviceDirectory.h"
#include "platform/discovery/DeviceTable.h"
#include "support/Result.h"

namespace pemu_ui::discovery {

/// The devices the local mDNS daemon sees announcing "_pemu-device._tcp".
///
/// The daemon is followed on the session's own thread: it browses for the service type,
/// resolves each instance and records it in a `DeviceTable` under a mutex; the UI thread only
/// takes copies of the list. When the daemon goes away every device turns offline, and
/// browsing starts again when it is back.
class AvahiDirectory final : public DeviceDirectory {
  public:
    /// Fails quickly when no daemon is reachable on the system bus.
    [[nodiscard]] static support::Result<std::unique_ptr<AvahiDirectory>> open();
    ~AvahiDirectory() override;

    bool take_update(std::vector<DiscoveredDevice>& out) override;
    [[nodiscard]] std::optional<std::string>
    address_of(const pemu_endpoint::EndpointId& endpoint) const override;
    [[nodiscard]] std::vector<std::string>
    addresses_of(const pemu_endpoint::EndpointId& endpoint) const override;
    void set_wake(std::function<void()> wake) override;

  private:
    /// One instance being resolved; owns nothing the daemon's client does not release itself.
    struct Tracked {
        AvahiDirectory* owner = nullptr;
        ServiceKey key;
        AvahiServiceResolver* resolver = nullptr;
    };

    AvahiDirectory() = default;
    static void browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags flags, void* self);
    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char* host_name, const AvahiAddress* address, uint16_t port,
                         AvahiStringList* txt, AvahiLookupResultFlags flags, void* tracked);
    void start_browsing(AvahiClient* client);
    void forget_browsing();
    void instance_appeared(AvahiClient* client, ServiceKey key, const char* type);
    void instance_gone(const ServiceKey& key);
    void instance_resolved(Tracked& tracked, std::string_view host, const AvahiAddress& address,
                           uint16_t port, AvahiStringList* txt);
    void drop_resolver(Tracked& tracked);
    /// Applies a change to the table under the mutex and wakes the loop when the list changed.
    void update(const std::function<bool(DeviceTable&)>& change);

    // Session-thread state (guarded by the session lock).
    AvahiServiceBrowser* m_browser = nullptr;
    std::map<ServiceKey, std::unique_ptr<Tracked>> m_tracked;

    // Shared with the UI thread.
    mutable std::mutex m_mutex;
    DeviceTable m_table;
    bool m_changed = false;
    std::function<void()> m_wake;

    // Last, so it stops first: its hooks use everything above.
    std::unique_ptr<AvahiSession> m_session;
};

} // namespace pemu_ui::discovery
