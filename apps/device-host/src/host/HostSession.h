#pragma once

#include <memory>
#include <string>

#include "host/ConsentGate.h"
#include "host/InputInjector.h"
#include "host/ScreenCapture.h"
#include "platform/link/HostConnection.h"
#include "platform/link/StopSignal.h"

namespace remote::host {

/// How one peer's session ended.
enum class SessionEnd {
    Refused,  ///< consent was not given
    PeerLeft, ///< the peer closed, vanished or broke the stream
    Stopped,  ///< the host is stopping
    Failed,   ///< the screen could not be captured or encoded
};

/// The devices a session works with; they outlive every session.
struct SessionDevices {
    ScreenCapture& capture;
    InputInjector& injector;
    ConsentGate& consent;
};

/// Serves one authenticated peer on the calling thread until it leaves or `stop` is requested:
/// asks consent, then streams the screen and applies the peer's input. Whatever the peer held
/// down is released when it ends. Diagnostics go to standard error.
[[nodiscard]] SessionEnd serve_peer(pemu_link::HostConnection& connection, SessionDevices devices,
                                    const pemu_link::StopSignal& stop);

} // namespace remote::host
