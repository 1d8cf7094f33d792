#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/endpoint/EndpointId.h"

namespace pemu_ui::discovery {

/// A device seen on the local network (or named in the address settings).
struct DiscoveredDevice {
    std::string name;                   ///< the name the device announces
    pemu_endpoint::EndpointId endpoint; ///< the identity it claims; the transport proves it
    std::string address;                ///< "HOST:PORT" to reach it, empty when unknown
    bool online = false;                ///< announced right now
    /// The id is claimed by announcements that disagree on the device's name or host: more
    /// than one device says it is this one. Only the handshake tells which (if any) is; the
    /// window says so next to the device.
    bool conflicting = false;
    friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

/// The devices this machine knows of, kept current by a source of its own (mDNS, or nothing).
///
/// Threads: every call on the UI thread. A directory may learn of changes on threads of its
/// own and says so through the wake hook; the loop then calls `take_update`.
class DeviceDirectory {
  public:
    virtual ~DeviceDirectory() = default;

    /// When the list changed since the last call, replaces `out` with the whole current list
    /// (in a stable order) and returns true; otherwise leaves `out` alone and returns false.
    virtual bool take_update(std::vector<DiscoveredDevice>& out) = 0;

    /// The address at which `endpoint` was last seen, if any.
    [[nodiscard]] virtual std::optional<std::string>
    address_of(const pemu_endpoint::EndpointId& endpoint) const = 0;

    /// Every address at which `endpoint` was last announced, the one `address_of` gives first,
    /// without repeats. Anyone on the network may announce any id, so a caller tries them in
    /// turn and lets the handshake, which checks the id, decide. A directory that knows one
    /// address per device need not override this.
    [[nodiscard]] virtual std::vector<std::string>
    addresses_of(const pemu_endpoint::EndpointId& endpoint) const {
        auto address = address_of(endpoint);
        return address ? std::vector<std::string>{std::move(*address)} : std::vector<std::string>{};
    }

    /// Installs a hook the directory calls, from any thread, when it has an update. The hook
    /// must not block and must not call back into the directory.
    virtual void set_wake(std::function<void()> wake) = 0;
};

/// A directory that never learns of anything: the platform without a discovery service.
class EmptyDirectory final : public DeviceDirectory {
  public:
    bool take_update(std::vector<DiscoveredDevice>& /*out*/) override { return false; }
    [[nodiscard]] std::optional<std::string>
    address_of(const pemu_endpoint::EndpointId& /*endpoint*/) const override {
        return std::nullopt;
    }
    void set_wake(std::function<void()> /*wake*/) override {}
};

/// The directory the window uses: the best discovery this machine offers, or an empty one
/// (with at most one line on standard error) when none is reachable.
[[nodiscard]] std::unique_ptr<DeviceDirectory> open_device_directory();

} // namespace pemu_ui::discovery
