#pragma once

// VNC Authentication's password for one session: REMOTE_VNC_PASSWORD when the request carries
// it, else asked through the request's SecretSource (the keyring, then the window), and only
// once the server chooses VNC Authentication. A server that refuses the password closes the
// connection, so the session connects again and asks again, naming the server's reason.

#include "rfb/RfbHandshake.h"
#include "rfb/RfbStopWatch.h"
#include "rfb/VncSession.h"

namespace remote::rfb {

/// The most times one session asks for the password before it gives up.
inline constexpr int kMaxVncPasswordQuestions = 10;
/// The refusal the window shows when the server gave no reason of its own.
inline constexpr const char* kVncPasswordRefused =
    "The server refused this password. Check it and try again.";

/// Connects and runs the handshake for `request` as connect_and_handshake does, with the password
/// as above. An asked password is reported to the source as working only after the server's
/// SecurityResult accepted it, so the keyring never keeps a wrong one. Fails with the source's
/// cancel or time-out sentence when nobody answers, with Stopped when `stop` fired while the
/// window was asked, and with the server's last refusal after kMaxVncPasswordQuestions answers.
/// Worker thread.
[[nodiscard]] RfbResult<RfbHandshakeResult>
connect_asking_password(const VncRequest& request, const RfbDeadlines& deadlines, const RfbStopWatch& stop);

} // namespace remote::rfb
