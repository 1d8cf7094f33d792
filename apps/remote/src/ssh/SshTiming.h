#pragma once

#include <chrono>

#include "ssh/ReconnectPolicy.h"
#include "ssh/SshSocket.h"

namespace remote::ssh {

/// How long connecting may take, so that a silent server cannot hold a session in Connecting.
/// The defaults are the product's; tests shorten them.
struct SshTiming {
    /// One TCP connect attempt; every address of the host gets this much.
    std::chrono::milliseconds connect_attempt{15'000};
    /// From the TCP connection to the open shell: version and key exchange, host-key check,
    /// login, channel, PTY and shell requests.
    std::chrono::milliseconds handshake{30'000};
    /// Keep-alives on a live link and the retries after it drops.
    ReconnectPolicy reconnect;

    /// The longest a worker can stay Connecting before it reports its own outcome.
    [[nodiscard]] std::chrono::milliseconds setup_limit() const {
        return connect_attempt * static_cast<long>(kMaxConnectAddresses) + handshake;
    }
};

} // namespace remote::ssh
