#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/discovery/DeviceDirectory.h"
#include "platform/endpoint/Identity.h"
#include "platform/link/ClientConnection.h"
#include "platform/network/Meeting.h"
#include "platform/relay/RelayBackend.h"

namespace pemu_ui::relay {

/// The relay backend that reaches devices directly over the encrypted device transport.
///
/// On Open it answers Waiting at once and looks up the device's addresses: the one in the
/// address settings file (`DeviceAddresses`), then every address the discovery directory
/// knows for the id, and last the rendezvous when the network settings (`NetworkSettings`)
/// name one. With none of these the session ends with a reason that names the settings file. Otherwise a
/// thread of the session's own ("pemu-link") connects to each address in turn until one proves the device's
/// endpoint id (anyone may announce an id, so an address whose peer cannot prove it is skipped), and turns
/// the host's messages into events: Waiting while its user decides, Connected with the screen size, Frames,
/// and Disconnected with the fixed reasons for a refusal ("Target revoked workspace control") or a host that
/// stops ("Target disconnected"), "Encrypted relay disconnected" for any failure of the transport, and a
/// sentence of its own for a device that cannot prove its id (the first such address, when no address led to
/// the device and none failed for a reason of the transport). Input is forwarded in order; when
/// `kMaxQueuedInputs` wait to be sent, further input is dropped (the session stays open). Close sends Close
/// to the host and ends the session; no event follows it.
///
/// While `kMaxPendingFrames` frames wait to be taken, the session stops reading, so a slow
/// window slows the host down through TCP instead of growing a queue.
///
/// Threads: public calls on the pumping thread. Destroying the backend stops every session
/// and waits for their threads, which end promptly (every wait of the transport watches the
/// stop signal).
class LinkRelay final : public RelayBackend {
  public:
    static constexpr std::size_t kMaxQueuedInputs = 512;
    static constexpr std::size_t kMaxPendingFrames = 8;

    struct Options {
        /// This machine's identity; when empty, the user's identity file is loaded (or
        /// created) at the first Open.
        std::shared_ptr<const pemu_endpoint::Identity> identity;
        /// The address settings file; when empty, `DeviceAddresses::default_path()`.
        std::string addresses_path;
        /// Where malformed settings lines and transport details are reported (once each);
        /// standard error when empty.
        std::function<void(const std::string&)> report;
        /// Skips the settings files and asks only the directory (a tool given the address).
        bool directory_only = false;
        /// What `path_of` calls an address from the directory: "lan" for discovery, "address"
        /// for a directory that holds an address the user gave.
        std::string directory_origin = "lan";
        /// The network settings file; when empty, `NetworkSettings::default_path()`.
        std::string network_path{};
        /// Replaces what the network settings file says about meeting through the rendezvous
        /// (tests, which must offer loopback candidates).
        std::optional<pemu_network::MeetingPlan> meeting{};
        /// How long connecting to one address (handshake included) and each send may take.
        pemu_link::ClientLimits limits{};
        /// How long one receive waits before the session thread looks at its queue again; only
        /// a safety net, since queued input, Close and stopping wake the receive at once.
        std::chrono::milliseconds receive_slice = std::chrono::seconds(30);
    };

    /// `directory` outlives the backend and is read on the pumping thread only.
    LinkRelay(const discovery::DeviceDirectory& directory, Options options);
    ~LinkRelay() override;
    LinkRelay(const LinkRelay&) = delete;
    LinkRelay& operator=(const LinkRelay&) = delete;

    void handle(const DeviceRequest& request) override;
    void take_events(std::vector<DeviceEvent>& out) override;
    void set_event_wake(std::function<void()> wake) override;

    /// Sessions whose thread is still running (for tests).
    [[nodiscard]] std::size_t running_sessions() const;

    /// How session `session_id` reached its device, once connected: "address" (the address
    /// settings file), "lan" (discovered on the local network), or through the rendezvous
    /// "direct", "reflexive" or "relayed". Nothing before that, or once the session was closed.
    [[nodiscard]] std::optional<std::string> path_of(std::uint64_t session_id) const;

    struct Shared;
    struct Session;

  private:
    void open(const DeviceRequest::Open& request);
    [[nodiscard]] std::vector<std::pair<std::string, std::string>>
    find_addresses(const pemu_endpoint::EndpointId& endpoint, std::string& settings_path);
    [[nodiscard]] std::optional<pemu_network::MeetingPlan> find_meeting();
    void report_once(const std::string& text);
    void reap_finished();

    const discovery::DeviceDirectory& m_directory;
    Options m_options;
    std::shared_ptr<Shared> m_shared;
    std::map<std::uint64_t, std::shared_ptr<Session>> m_sessions;
    std::vector<std::pair<std::shared_ptr<Session>, std::thread>> m_threads;
    std::set<std::string> m_reported;
};

} // namespace pemu_ui::relay
