#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "host/AllowList.h"
#include "platform/endpoint/EndpointId.h"

namespace remote::host {

/// Decides whether a peer may see and control this screen: a peer in the allow list may; any
/// other is asked about on the terminal, when the host may use one (see `terminal_is_ours`),
/// and refused otherwise. The answer lets the peer in once or always (always adds it to the
/// allow list). Refusals are remembered for the run, by id and by address, and answered at once
/// after that; questions are rationed, so a stream of strangers cannot keep the terminal busy.
///
/// Threads: `admit` on the session thread only (asking blocks it); `is_pinned` from any thread.
class ConsentGate {
  public:
    struct Terminal {
        int input = -1;  ///< where the answer is read; asked only when `terminal_is_ours(input)`
        int output = -1; ///< where the question is written
        std::chrono::milliseconds answer_limit{60000}; ///< no answer by then is a no
        int cancel = -1; ///< when readable (the host is stopping), the question ends as a no
        /// At most this many questions within `question_period`; a stranger beyond that is
        /// refused without asking (and without remembering it as refused).
        std::size_t max_questions = 3;
        std::chrono::milliseconds question_period{60000};
    };

    /// The peer being asked about: `fd` turns readable when there is news from it, and
    /// `still_there` (called then, on the asking thread) says whether it is still connected.
    /// `preempt`, when readable, ends the question as a no because a pinned peer takes the
    /// screen instead.
    struct PeerWatch {
        int fd = -1;
        std::function<bool()> still_there;
        int preempt = -1;
    };

    ConsentGate(AllowList allowed, Terminal terminal) : m_allowed(std::move(allowed)), m_terminal(terminal) {}

    /// Whether `peer`, connected from `address` (the host part, without the port; empty when
    /// unknown), may in. Unknown peers are refused at once when the terminal is not ours. A
    /// peer that leaves, or is pre-empted, while the question is on the terminal ends it as a no
    /// that is not remembered.
    [[nodiscard]] bool admit(const pemu_endpoint::EndpointId& peer, const std::string& address,
                             const PeerWatch& watch);
    [[nodiscard]] bool admit(const pemu_endpoint::EndpointId& peer);

    /// Whether `peer` is in the allow list. Any thread.
    [[nodiscard]] bool is_pinned(const pemu_endpoint::EndpointId& peer) const;

    /// Whether an offer from `peer` through the rendezvous deserves an answer: it is in the
    /// allow list, or it was not refused during this run and the operator could be asked now
    /// (the terminal is ours). Answering costs a relay allocation and reveals our addresses,
    /// so anyone else hears nothing. Any thread.
    [[nodiscard]] bool may_answer_offer(const pemu_endpoint::EndpointId& peer) const;

    /// The question asked for `peer` at `address`, without the line end. The id is written in
    /// full, in groups, since a short fingerprint can be matched by a generated key.
    [[nodiscard]] static std::string question(const pemu_endpoint::EndpointId& peer,
                                              const std::string& address);

  private:
    enum class Answer { Once, Always, No, None };

    Answer ask(const pemu_endpoint::EndpointId& peer, const std::string& address, const PeerWatch& watch);
    bool may_ask_now();

    mutable std::mutex m_allowed_mutex; ///< guards m_allowed, read by the accepting threads
    AllowList m_allowed;
    Terminal m_terminal;
    std::set<pemu_endpoint::EndpointId::Bytes> m_refused_ids; ///< guarded by m_allowed_mutex
    std::set<std::string> m_refused_addresses;
    std::deque<std::chrono::steady_clock::time_point> m_recent_questions;
};

/// Whether the host may ask on the terminal `fd`: it is a terminal, and either this process's
/// group is its foreground group or it is not this process's controlling terminal at all. A
/// host started in the background must not touch its terminal, or the terminal stops it.
[[nodiscard]] bool terminal_is_ours(int fd);

} // namespace remote::host
