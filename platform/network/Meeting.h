#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "platform/endpoint/Identity.h"
#include "platform/link/ClientConnection.h"
#include "platform/link/HostConnection.h"
#include "platform/link/StopSignal.h"
#include "platform/network/IceStream.h"
#include "platform/network/NetworkSettings.h"
#include "platform/network/Rendezvous.h"
#include "support/Result.h"

namespace pemu_network {

/// Everything needed to meet a peer through the rendezvous: the broker, the ICE servers and
/// the time limits (tests shorten or lengthen them).
struct MeetingPlan {
    /// How long a window waits for the device's answer: a device that does not know the
    /// window's id never answers, and this is how long that takes to find out.
    static constexpr std::chrono::seconds kAnswerWait{15};

    RendezvousSettings rendezvous;
    IceServers ice;
    MailboxLimits mailbox;
    IceLimits ice_limits;
    std::chrono::milliseconds answer_wait = kAnswerWait;

    /// The plan the settings describe; nothing when they name no rendezvous.
    [[nodiscard]] static std::optional<MeetingPlan> from(const NetworkSettings& settings);
};

/// A session reached through the rendezvous and how it travels.
struct MetConnection {
    std::unique_ptr<pemu_link::ClientConnection> connection; ///< keeps its ICE stream alive
    IcePath path = IcePath::Direct;
};

/// The window's side: offers our ICE description to `peer` through the broker, waits for its
/// answer, checks connectivity, and runs our transport's handshake over the stream, requiring
/// `peer`'s id as for a direct connection. Fails with Unreachable (broker down, no answer in
/// time, no ICE pair), WrongIdentity or Protocol as the handshake says, or Stopped.
/// Runs on the caller's thread; `stop` interrupts every wait within a fraction of a second.
[[nodiscard]] tl::expected<MetConnection, pemu_link::ConnectFailure>
meet_through_rendezvous(const pemu_endpoint::Identity& identity, const pemu_endpoint::EndpointId& peer,
                        const MeetingPlan& plan, std::shared_ptr<pemu_link::StopSignal> stop,
                        const pemu_link::ClientLimits& limits = {});

/// The device host's side: listens on its rendezvous topic and answers offers, each on a
/// thread of its own, handing every authenticated session to `deliver`.
///
/// An offer is answered only when `may_answer` agrees for its proven sender (on the allow
/// list, or an operator who can be asked), so an id alone reveals no address and costs no
/// relay allocation. Offers are also answered only within limits kept per sender id: at most
/// kMaxOffersPerPeer within kPeerPeriod, one meeting in progress, and no new meeting while
/// that id already holds kMaxRelayedPerPeer relayed sessions; and at most kMaxMeetings at once
/// in all. A refusal by `may_answer` is remembered for kPeerPeriod, so a refused id cannot make
/// the host ask again and again. The handshake's proven window id must be the offer's sender.
///
/// Threads: a receiving thread ("pemu-rdv") and one per meeting ("pemu-meet"); `may_answer`,
/// `deliver` and `report` are called on those. Destroying the responder stops and joins them.
class RendezvousResponder {
  public:
    static constexpr std::size_t kMaxMeetings = 4;
    static constexpr std::size_t kMaxOffersPerPeer = 5;
    static constexpr std::chrono::seconds kPeerPeriod{60};
    static constexpr std::size_t kMaxRelayedPerPeer = 1;
    /// Peers whose offers are being counted at once; beyond it new ids wait for old counts to end.
    static constexpr std::size_t kMaxTrackedPeers = 1024;

    using MayAnswer = std::function<bool(const pemu_endpoint::EndpointId&)>;
    using Deliver = std::function<void(std::unique_ptr<pemu_link::HostConnection>, IcePath)>;
    using Report = std::function<void(const std::string&)>;

    /// Joins the broker as `identity` and starts answering. Fails as `Rendezvous::open` does.
    [[nodiscard]] static support::Result<std::unique_ptr<RendezvousResponder>>
    start(std::shared_ptr<const pemu_endpoint::Identity> identity, MeetingPlan plan, MayAnswer may_answer,
          Deliver deliver, Report report);

    ~RendezvousResponder();
    RendezvousResponder(const RendezvousResponder&) = delete;
    RendezvousResponder& operator=(const RendezvousResponder&) = delete;

    /// Offers dropped by the checks of `Envelope` so far (tests).
    [[nodiscard]] std::size_t dropped() const { return m_rendezvous->dropped(); }

  private:
    struct PeerRecord {
        std::vector<std::chrono::steady_clock::time_point> answered;
        std::optional<std::chrono::steady_clock::time_point> refused;
        bool meeting = false;
        std::vector<std::weak_ptr<IceStream>> relayed;
    };

    RendezvousResponder() = default;
    void receive_offers();
    bool admit_offer(const pemu_endpoint::EndpointId& sender);
    void meet(Envelope offer);
    void finish_meeting(const pemu_endpoint::EndpointId& sender);
    void reap_meetings(bool all);

    std::shared_ptr<const pemu_endpoint::Identity> m_identity;
    MeetingPlan m_plan;
    MayAnswer m_may_answer;
    Deliver m_deliver;
    Report m_report;
    std::unique_ptr<Rendezvous> m_rendezvous;
    std::shared_ptr<pemu_link::StopSignal> m_stop;
    std::thread m_thread;

    std::mutex m_mutex;
    std::map<pemu_endpoint::EndpointId::Bytes, PeerRecord> m_peers;
    std::size_t m_meetings = 0;
    std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, std::thread>> m_meeting_threads;
};

} // namespace pemu_network
