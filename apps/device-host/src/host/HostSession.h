#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "host/ConsentGate.h"
#include "host/InputInjector.h"
#include "host/ScreenCapture.h"
#include "host/SessionIndicator.h"
#include "platform/link/HostConnection.h"
#include "platform/link/StopSignal.h"

namespace remote::host {

/// How one peer's session ended.
enum class SessionEnd {
    Refused,   ///< consent was not given
    Preempted, ///< a pinned peer took the screen while this one waited for consent
    Revoked,   ///< the host's user ended the session from the host
    PeerLeft,  ///< the peer closed, vanished or broke the stream
    Stopped,   ///< the host is stopping
    Failed,    ///< the screen could not be captured or encoded
};

/// The devices a session works with; they outlive every session.
struct SessionDevices {
    ScreenCapture& capture;
    InputInjector& injector;
    ConsentGate& consent;
    SessionIndicator* indicator = nullptr; ///< shown while a peer is let in; none: nothing shown
};

/// How the host's user and the rest of the host reach into a session.
struct SessionControls {
    /// Readable when a pinned peer pre-empts this one while it waits for consent.
    int preempt = -1;
    /// Called once consent is given; false means the peer was pre-empted meanwhile. Empty:
    /// never pre-empted.
    std::function<bool()> admitted;
    /// The host's terminal, when it may be used: a line "q" typed there ends the session as
    /// revoked. -1: none.
    int operator_input = -1;
};

/// The limit on the last message to a peer when the host ends its session (it may have
/// stopped reading): it is told if it can be, without holding up the host.
inline constexpr std::chrono::seconds kGoodbyeLimit{2};

/// What the host's user types on its terminal to end a running session.
inline constexpr const char* kEndSessionKey = "q";

/// Serves one authenticated peer on the calling thread until it leaves, the host's user ends
/// it, or `stop` is requested: asks consent, then streams the screen and applies the peer's
/// input. Nothing the peer sent before it was let in is applied. Whatever the peer held down is
/// released when it ends. Status lines and diagnostics go to standard error.
[[nodiscard]] SessionEnd serve_peer(pemu_link::HostConnection& connection, SessionDevices devices,
                                    const pemu_link::StopSignal& stop, const SessionControls& controls = {});

/// "HOST" of a peer address "HOST:PORT" or "[HOST]:PORT"; empty for anything else (a session
/// through the rendezvous, "rendezvous (relayed)", or an address that could not be read, "?"),
/// since such a text names no source whose refusal should turn other peers away.
[[nodiscard]] std::string address_without_port(const std::string& address);

} // namespace remote::host
