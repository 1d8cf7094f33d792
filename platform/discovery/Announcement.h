#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/endpoint/EndpointId.h"
#include "support/Result.h"

namespace pemu_ui::discovery {

/// The DNS-SD service type under which devices announce themselves on the local network.
inline constexpr std::string_view kDeviceServiceType = "_pemu-device._tcp";
/// The TXT record key that carries a device's endpoint id (64 hexadecimal digits).
inline constexpr std::string_view kEndpointTxtKey = "id";

/// A device's presence on the local network: while the handle lives, the local mDNS daemon
/// announces a "_pemu-device._tcp" service named after the device, at `port` on this host,
/// with the TXT record "id=<endpoint id>".
///
/// The handle keeps the announcement current on its own thread: when another service on the
/// network holds the name, it moves to the daemon's alternative name ("Name #2", ...); when
/// the daemon restarts, it registers again once the daemon is back. Destroying the handle
/// withdraws the service. A moved-from handle announces nothing.
///
/// Threads: create, query and destroy from any one thread at a time.
class Announcement {
  public:
    /// Starts announcing. `name` is the instance name the user sees; it is repaired to valid
    /// UTF-8 and shortened to the longest name DNS-SD allows. Fails with an English sentence
    /// (never fatal for the caller: the device works without being discoverable) when no mDNS
    /// daemon is reachable on the system bus or when it refuses the service.
    [[nodiscard]] static support::Result<Announcement> publish(std::string_view name,
                                                               const pemu_endpoint::EndpointId& endpoint,
                                                               std::uint16_t port);

    Announcement(Announcement&&) noexcept;
    Announcement& operator=(Announcement&&) noexcept;
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;
    ~Announcement();

    /// The instance name the service is registered under right now: the requested name, or
    /// the alternative the daemon chose after a collision. Empty for a moved-from handle.
    [[nodiscard]] std::string current_name() const;

    /// True while the daemon reports the service as established on the network.
    [[nodiscard]] bool established() const;

    /// Implementation state, shared with the announcing thread.
    struct State;

  private:
    explicit Announcement(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

} // namespace pemu_ui::discovery
