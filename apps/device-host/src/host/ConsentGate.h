#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "host/AllowList.h"
#include "platform/endpoint/EndpointId.h"

namespace remote::host {

/// Decides whether a peer may see and control this screen: a peer in the allow list may; any
/// other is asked about on the terminal, when there is one, and refused otherwise. A yes on the
/// terminal lets that peer in for this session only. Main thread only; asking blocks it.
class ConsentGate {
  public:
    struct Terminal {
        int input = -1;  ///< where the answer is read; asked only when this is a TTY
        int output = -1; ///< where the question is written
        std::chrono::milliseconds answer_limit{60000}; ///< no answer by then is a no
        int cancel = -1; ///< when readable (the host is stopping), the question ends as a no
    };

    /// The peer being asked about: `fd` turns readable when there is news from it, and
    /// `still_there` (called then, on the asking thread) says whether it is still connected.
    struct PeerWatch {
        int fd = -1;
        std::function<bool()> still_there;
    };

    ConsentGate(AllowList allowed, Terminal terminal) : m_allowed(std::move(allowed)), m_terminal(terminal) {}

    /// Whether `peer` may in. Unknown peers are refused at once without a TTY on `input`. A
    /// peer that leaves while the question is on the terminal ends it as a no.
    [[nodiscard]] bool admit(const pemu_endpoint::EndpointId& peer, const PeerWatch& watch);
    [[nodiscard]] bool admit(const pemu_endpoint::EndpointId& peer);

    /// The question asked for `peer`, without the line end.
    [[nodiscard]] static std::string question(const pemu_endpoint::EndpointId& peer);

  private:
    bool ask(const pemu_endpoint::EndpointId& peer, const PeerWatch& watch);

    AllowList m_allowed;
    Terminal m_terminal;
};

} // namespace remote::host
