#pragma once

// The opening of an RFB session: protocol version, security (None and VNC Authentication),
// ClientInit and ServerInit, then SetPixelFormat and SetEncodings. A plain sequential procedure
// run on the session worker thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

/// Runs the handshake from the version exchange to SetEncodings over an open stream. An absent
/// password behaves as an empty one. SetEncodings offers client_encodings(levels).
[[nodiscard]] RfbResult<RfbServerInit> run_handshake(RfbReader& in, RfbWriter& out,
                                                     std::string_view password,
                                                     const RfbPictureLevels& levels = {});

struct RfbHandshakeResult {
    RfbConnection connection;
    RfbServerInit init;
};

/// Connects within `deadlines.connect` and runs the handshake within `deadlines.handshake`.
/// The returned connection has no deadline left set and keeps watching `stop`, which ends any
/// wait on the way with a Stopped error.
[[nodiscard]] RfbResult<RfbHandshakeResult> connect_and_handshake(const std::string& host, std::uint16_t port,
                                                                  const std::optional<std::string>& password,
                                                                  const RfbDeadlines& deadlines = {},
                                                                  std::optional<RfbStopWatch> stop = std::nullopt,
                                                                  const RfbPictureLevels& levels = {});

} // namespace remote::rfb
