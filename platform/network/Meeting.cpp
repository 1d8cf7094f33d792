/*
 * Sets up device sessions through the rendezvous: one side sends an ICE offer and waits for the
 * answer, the other answers offers in the background. `meet_through_rendezvous` is the
 * controlling, offering side: it gathers candidates, publishes an offer, polls for the matching
 * answer, connects the ICE stream and runs the window handshake over its socket.
 * `RendezvousResponder` runs `receive_offers` on its own thread, admits each offer through
 * per-peer and global limits, and runs each admitted meeting on a thread that answers, connects,
 * runs the host handshake and delivers the connection. Peer records and the meeting count are
 * guarded by `m_mutex`.
 */
#include "platform/network/Meeting.h"

#include <pthread.h>
#include <system_error>

#include "platform/link/Handshake.h"
#include "platform/link/Listener.h"

namespace pemu_network {

namespace {

using pemu_link::ConnectFailure;

/// How long one wait for a message lasts before the stop signal is looked at again.
constexpr std::chrono::milliseconds kReceiveSlice{100};

tl::unexpected<ConnectFailure> failure(ConnectFailure::Kind kind, std::string text) {
    return tl::unexpected(ConnectFailure{kind, std::move(text)});
}

} // namespace

// Without a rendezvous there is no plan; STUN and TURN are copied, and every other field keeps its
// default.
std::optional<MeetingPlan> MeetingPlan::from(const NetworkSettings& settings) {
    if (!settings.rendezvous) {
        return std::nullopt;
    }
    MeetingPlan plan;
    plan.rendezvous = *settings.rendezvous;
    plan.ice.stun = settings.stun;
    plan.ice.turn = settings.turn;
    return plan;
}

tl::expected<MetConnection, ConnectFailure>
meet_through_rendezvous(const pemu_endpoint::Identity& identity, const pemu_endpoint::EndpointId& peer,
                        const MeetingPlan& plan, std::shared_ptr<pemu_link::StopSignal> stop,
                        const pemu_link::ClientLimits& limits) {
    auto rendezvous = Rendezvous::open(plan.rendezvous, identity, plan.mailbox);
    if (!rendezvous) {
        return failure(ConnectFailure::Kind::Unreachable, rendezvous.error());
    }
    // `true` makes this the controlling agent, the side that offers.
    auto stream = IceStream::create(true, plan.ice, *stop, plan.ice_limits);
    if (!stream) {
        // A failure after a stop request is classed Stopped, so a cancellation is not reported as
        // an unreachable device.
        return failure(stop->requested() ? ConnectFailure::Kind::Stopped : ConnectFailure::Kind::Unreachable,
                       stream.error());
    }
    auto nonce = (*rendezvous)->send_offer(peer, (*stream)->local_description());
    if (!nonce) {
        return failure(ConnectFailure::Kind::Unreachable, nonce.error());
    }
    const std::string where = "the rendezvous broker " + (*rendezvous)->broker();
    std::optional<Envelope> answer;
    const auto deadline = std::chrono::steady_clock::now() + plan.answer_wait;
    // Polls in kReceiveSlice steps of 100 ms, looking at the stop signal and the deadline between
    // receives.
    while (!answer) {
        if (stop->requested()) {
            return failure(ConnectFailure::Kind::Stopped, "stopped while waiting for the device's answer");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return failure(ConnectFailure::Kind::Unreachable,
                           "device " + peer.to_string() + " did not answer through " + where + " within " +
                               std::to_string(plan.answer_wait.count() / 1000) +
                               " s (it answers only peers it knows or can ask about)");
        }
        auto envelope = (*rendezvous)->receive(kReceiveSlice);
        // Only the answer to this offer, from the device itself, counts; anything else that
        // passed the checks (a stray offer to us, an old answer) is no business of this session.
        if (envelope && envelope->kind == EnvelopeKind::Answer && envelope->sender == peer &&
            envelope->reply_to == *nonce) {
            answer = std::move(envelope);
        }
    }
    (*rendezvous)->stop();
    auto socket = (*stream)->connect(answer->body, *stop);
    if (!socket) {
        return failure(stop->requested() ? ConnectFailure::Kind::Stopped : ConnectFailure::Kind::Unreachable,
                       "device " + peer.to_string() + ": " + socket.error());
    }
    const IcePath path = (*stream)->path();
    // The handshake runs over the ICE socket, and the peer id is passed in so the session is bound
    // to the device this offer was for.
    auto channel = pemu_link::detail::window_handshake(std::move(*socket), identity, peer, stop,
                                                       std::string("rendezvous (") + path_name(path) + ")",
                                                       pemu_link::detail::Clock::now() + limits.handshake);
    if (!channel) {
        return tl::unexpected(channel.error());
    }
    MetConnection met{std::make_unique<pemu_link::ClientConnection>(std::move(*channel), limits.send), path};
    // The connection holds the IceStream, so the carrier of its socket lives exactly as long as
    // the connection uses it.
    met.connection->keep_alive(std::shared_ptr<IceStream>(std::move(*stream)));
    return met;
}

support::Result<std::unique_ptr<RendezvousResponder>>
RendezvousResponder::start(std::shared_ptr<const pemu_endpoint::Identity> identity, MeetingPlan plan,
                           MayAnswer may_answer, Deliver deliver, Report report) {
    std::unique_ptr<RendezvousResponder> responder(new RendezvousResponder());
    auto stop = pemu_link::StopSignal::create();
    if (!stop) {
        return support::fail(stop.error());
    }
    auto rendezvous = Rendezvous::open(plan.rendezvous, *identity, plan.mailbox);
    if (!rendezvous) {
        return support::fail(rendezvous.error());
    }
    responder->m_identity = std::move(identity);
    responder->m_plan = std::move(plan);
    responder->m_may_answer = std::move(may_answer);
    responder->m_deliver = std::move(deliver);
    responder->m_report = std::move(report);
    responder->m_rendezvous = std::move(*rendezvous);
    responder->m_stop = std::move(*stop);
    // Creating the thread can throw; the responder is then destroyed on return, and its destructor
    // stops the rendezvous with no thread to join.
    try {
        // The raw pointer stays valid because the destructor joins this thread before any member
        // goes.
        responder->m_thread = std::thread([raw = responder.get()] { raw->receive_offers(); });
    } catch (const std::system_error& error) {
        return support::fail(std::string("cannot start answering on the rendezvous: ") + error.what());
    }
    return responder;
}

// Order matters: the stop flag, then stopping the rendezvous to wake a waiting receive, then the
// join, and only then every meeting thread, which see the same stop signal.
RendezvousResponder::~RendezvousResponder() {
    if (m_stop) {
        m_stop->request();
    }
    if (m_rendezvous) {
        m_rendezvous->stop();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    reap_meetings(true);
}

void RendezvousResponder::receive_offers() {
    pthread_setname_np(pthread_self(), "pemu-rdv");
    while (!m_stop->requested()) {
        // Joins meetings that finished, at least once per one-second receive.
        reap_meetings(false);
        auto offer = m_rendezvous->receive(std::chrono::seconds(1));
        // Failed receives, answers and refused offers are dropped without a reply.
        if (!offer || offer->kind != EnvelopeKind::Offer || !admit_offer(offer->sender)) {
            continue;
        }
        const auto sender = offer->sender;
        // Shared with the meeting thread; `reap_meetings(false)` joins only threads that set it.
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            std::thread thread([this, done, offer = std::move(*offer)]() mutable {
                pthread_setname_np(pthread_self(), "pemu-meet");
                const auto from = offer.sender;
                meet(std::move(offer));
                // The meeting slot is released before `done` is set, so the thread is never joined
                // while still holding a slot.
                finish_meeting(from);
                *done = true;
            });
            std::lock_guard lock(m_mutex);
            m_meeting_threads.emplace_back(std::move(done), std::move(thread));
        } catch (const std::system_error& error) {
            m_report(std::string("cannot start a meeting thread: ") + error.what());
            // The thread never started, so the slot `admit_offer` took is given back here.
            finish_meeting(sender);
        }
    }
}

bool RendezvousResponder::admit_offer(const pemu_endpoint::EndpointId& sender) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        // Pruning first: answer times older than kPeerPeriod, relayed streams that no longer exist
        // and refusals older than the period are dropped, and a record with nothing left is
        // erased.
        for (auto it = m_peers.begin(); it != m_peers.end();) {
            auto& record = it->second;
            std::erase_if(record.answered, [&](auto when) { return when < now - kPeerPeriod; });
            std::erase_if(record.relayed, [](const auto& stream) { return stream.expired(); });
            if (record.refused && *record.refused < now - kPeerPeriod) {
                record.refused.reset();
            }
            const bool idle =
                record.answered.empty() && !record.refused && !record.meeting && record.relayed.empty();
            it = idle ? m_peers.erase(it) : std::next(it);
        }
        auto found = m_peers.find(sender.bytes());
        // A new peer is refused once the table is full, so the number of records stays bounded.
        if (found == m_peers.end() && m_peers.size() >= kMaxTrackedPeers) {
            return false;
        }
        // This creates an empty record for a new sender; if a limit below refuses it, the next
        // pruning erases it again.
        const PeerRecord& record = m_peers[sender.bytes()];
        // A peer refused within kPeerPeriod is not asked about again, and one peer has at most one
        // meeting at a time.
        if (record.refused || record.meeting || record.answered.size() >= kMaxOffersPerPeer ||
            record.relayed.size() >= kMaxRelayedPerPeer || m_meetings >= kMaxMeetings) {
            return false;
        }
    }
    // Asked outside the lock: it may look at files or the terminal.
    const bool agreed = m_may_answer(sender);
    std::lock_guard lock(m_mutex);
    auto& record = m_peers[sender.bytes()];
    if (!agreed) {
        // Remembered so the same peer is refused without asking again until kPeerPeriod passes.
        record.refused = now;
        return false;
    }
    // The time counts toward kMaxOffersPerPeer; `meeting` and `m_meetings` are released by
    // `finish_meeting`.
    record.answered.push_back(now);
    record.meeting = true;
    ++m_meetings;
    return true;
}

void RendezvousResponder::finish_meeting(const pemu_endpoint::EndpointId& sender) {
    std::lock_guard lock(m_mutex);
    m_peers[sender.bytes()].meeting = false;
    --m_meetings;
}

// Threads are moved out under the lock but joined after it, because a finishing thread takes
// `m_mutex` in `finish_meeting` and a join under the lock could wait forever.
void RendezvousResponder::reap_meetings(bool all) {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_meeting_threads, [&](auto& entry) {
            if (!all && !*entry.first) {
                return false;
            }
            finished.push_back(std::move(entry.second));
            return true;
        });
    }
    for (auto& thread : finished) {
        thread.join();
    }
}

void RendezvousResponder::meet(Envelope offer) {
    const std::string who = "device " + offer.sender.to_string() + " through the rendezvous";
    // `false`: the answering side is the non-controlling agent.
    auto stream = IceStream::create(false, m_plan.ice, *m_stop, m_plan.ice_limits);
    if (!stream) {
        m_report("cannot meet " + who + ": " + stream.error());
        return;
    }
    // The answer carries this side's description before the checks begin, so both agents check at
    // about the same time.
    if (auto sent = m_rendezvous->send_answer(offer, (*stream)->local_description()); !sent) {
        m_report("cannot answer " + who + ": " + sent.error());
        return;
    }
    auto socket = (*stream)->connect(offer.body, *m_stop);
    if (!socket) {
        // Failures after a stop come from the shutdown itself, so they are not reported.
        if (!m_stop->requested()) {
            m_report("cannot reach " + who + ": " + socket.error());
        }
        return;
    }
    const IcePath path = (*stream)->path();
    auto session_stop = pemu_link::StopSignal::create();
    if (!session_stop) {
        m_report(session_stop.error());
        return;
    }
    auto channel = pemu_link::detail::host_handshake(std::move(*socket), *m_identity, *session_stop, m_stop,
                                                     pemu_link::detail::Clock::now() +
                                                         pemu_link::Listener::kHandshakeTimeLimit,
                                                     std::string("rendezvous (") + path_name(path) + ")");
    if (!channel) {
        if (!m_stop->requested()) {
            m_report(channel.error());
        }
        return;
    }
    // The offer was signed by its sender; the session must be held by that same endpoint, or
    // one allowed peer's offer could open the way for another.
    if ((*channel)->peer() != offer.sender) {
        m_report("let go of a session through the rendezvous: the window proved another id than its offer's");
        return;
    }
    // Shared so the connection and the peer's relayed list hold it; the list's entries expire when
    // the stream goes, so kMaxRelayedPerPeer counts relayed sessions still alive.
    std::shared_ptr<IceStream> carrier(std::move(*stream));
    auto connection = std::make_unique<pemu_link::HostConnection>(std::move(*channel));
    connection->keep_alive(carrier);
    if (path == IcePath::Relayed) {
        std::lock_guard lock(m_mutex);
        m_peers[offer.sender.bytes()].relayed.push_back(carrier);
    }
    m_deliver(std::move(connection), path);
}

} // namespace pemu_network
