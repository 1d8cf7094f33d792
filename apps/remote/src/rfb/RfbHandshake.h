#pragma once

// The opening of an RFB session: protocol version, security (None and VNC Authentication),
// ClientInit and ServerInit, then SetPixelFormat and SetEncodings. A plain sequential procedure
// run on the session worker thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "credentials/SecretText.h"
#include "rfb/RfbConnection.h"
#include "rfb/RfbIo.h"
#include "rfb/RfbPseudoEncodings.h"

namespace remote::rfb {

enum class RfbVersion : std::uint8_t { V3_3 = 3, V3_7 = 7, V3_8 = 8 };

struct RfbVersionNumbers {
    unsigned major = 0;
    unsigned minor = 0;
};

enum class RfbSecurityType : std::uint8_t { None = 1, VncAuthentication = 2 };

/// The longest desktop name ServerInit may announce.
inline constexpr std::uint32_t kMaxServerNameBytes = 16'384;

/// How long connecting and the handshake may take before the session fails with
/// "Connection timed out", so that a silent server cannot hold a worker forever.
struct RfbDeadlines {
    std::chrono::milliseconds connect{15'000};
    std::chrono::milliseconds handshake{30'000};
};

/// Parses the server's 12-byte ProtocolVersion: "RFB ", then major "." minor, each a decimal
/// number 0 to 255 with an optional "+", trailing white space ignored. Fails with
/// "bad ProtocolVersion".
[[nodiscard]] RfbResult<RfbVersionNumbers> parse_protocol_version(std::span<const std::uint8_t, 12> bytes);
/// The version the client speaks with a server announcing `server`.
RfbVersion choose_version(const RfbVersionNumbers& server);
/// "RFB 003.00m\n" for the chosen version.
std::array<std::uint8_t, 12> encode_protocol_version(RfbVersion version);

/// The framebuffer size and desktop name that ServerInit announced (the name cleaned with
/// clean_desktop_name).
struct RfbServerInit {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::string name;
};

/// Where VNC Authentication's password comes from. Worker thread. `password` is called only
/// when the server chooses VNC Authentication (a server with security None asks nothing) and may
/// block, on the window for instance; its error ends the handshake. `refused`, if set, is told
/// the server's reason (empty when it sends none) when its SecurityResult turns the password
/// down; the handshake then fails with that reason or "authentication failed".
struct RfbPasswordHooks {
    std::function<RfbResult<credentials::SecretText>()> password;
    std::function<void(const std::string& reason)> refused;
};

/// Hooks that always answer `password` (an absent password behaves as an empty one).
[[nodiscard]] RfbPasswordHooks fixed_password(const std::optional<std::string>& password);

/// Runs the handshake from the version exchange to SetEncodings over an open stream.
/// SetEncodings offers client_encodings(levels).
[[nodiscard]] RfbResult<RfbServerInit> run_handshake(RfbReader& in, RfbWriter& out,
                                                     const RfbPasswordHooks& password,
                                                     const RfbPictureLevels& levels = {});
/// The same with a fixed password; an empty one is sent when the server asks.
[[nodiscard]] RfbResult<RfbServerInit> run_handshake(RfbReader& in, RfbWriter& out, std::string_view password,
                                                     const RfbPictureLevels& levels = {});

struct RfbHandshakeResult {
    RfbConnection connection;
    RfbServerInit init;
};

/// Connects within `deadlines.connect` and runs the handshake within `deadlines.handshake`.
/// The returned connection has no deadline left set and keeps watching `stop`, which ends any
/// wait on the way with a Stopped error. The time spent waiting for `password.password` does not
/// count: the handshake's deadline starts again once it has answered.
[[nodiscard]] RfbResult<RfbHandshakeResult>
connect_and_handshake(const std::string& host, std::uint16_t port, const RfbPasswordHooks& password,
                      const RfbDeadlines& deadlines = {}, std::optional<RfbStopWatch> stop = std::nullopt,
                      const RfbPictureLevels& levels = {});
/// The same with a fixed password (absent behaves as empty).
[[nodiscard]] RfbResult<RfbHandshakeResult>
connect_and_handshake(const std::string& host, std::uint16_t port, const std::optional<std::string>& password,
                      const RfbDeadlines& deadlines = {}, std::optional<RfbStopWatch> stop = std::nullopt,
                      const RfbPictureLevels& levels = {});

} // namespace remote::rfb
