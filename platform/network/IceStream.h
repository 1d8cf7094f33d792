#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/link/StopSignal.h"
#include "platform/network/NetworkSettings.h"
#include "support/Result.h"
#include "support/UniqueFd.h"

namespace pemu_network {

/// How a connected stream travels, as the selected candidate pair shows it.
enum class IcePath : std::uint8_t {
    Direct,    ///< host candidates on both ends: the two see each other's own addresses
    Reflexive, ///< an address a NAT gave one end (learnt from STUN or from the peer)
    Relayed,   ///< through the TURN server
};

/// "direct", "reflexive" or "relayed", as `remote-inspect` and the host's log print it.
[[nodiscard]] const char* path_name(IcePath path);

/// What an ICE stream may use beyond its own addresses.
struct IceServers {
    std::optional<ServerAddress> stun;
    std::optional<TurnSettings> turn;
    /// When not empty, only these local IP addresses are offered as host candidates (tests
    /// on loopback, which ICE otherwise leaves out).
    std::vector<std::string> local_addresses;
};

/// How long each step may take at most. Tests pass their own.
struct IceLimits {
    static constexpr std::chrono::seconds kGather{10};
    static constexpr std::chrono::seconds kConnect{20};
    std::chrono::milliseconds gather = kGather;
    std::chrono::milliseconds connect = kConnect;
};

/// One ICE stream (libnice, RFC 5245) carrying a reliable byte stream (pseudo-TCP over the
/// selected UDP pair), handed to the caller as one end of a local socket pair. Whatever runs
/// on top (our transport's handshake and records) sees an ordinary non-blocking stream socket,
/// so the bytes on the wire between the peers are exactly those of a TCP session, only carried
/// differently: the relay, when there is one, sees ciphertext.
///
/// Steps: `create` gathers local candidates (host, server-reflexive from the STUN server,
/// relayed from the TURN server) and gives the description to send to the peer; `connect`
/// takes the peer's description and waits until a pair is selected.
///
/// Threads: libnice runs on a GLib main loop on a thread of its own ("pemu-ice"), which also
/// moves bytes between the agent and the socket pair. `connect` and the accessors are called
/// by the owning thread; the stream must outlive the use of the socket it handed out, and
/// destroying it ends the byte stream (the socket then reads end of file).
class IceStream {
  public:
    /// The most bytes held for a slow side, each way, before the stream is ended: more than a
    /// frame and its records, so only a peer that stopped reading reaches it.
    static constexpr std::size_t kMaxBuffered = 32 * 1024 * 1024;

    /// Starts an agent (`controlling` on the side that offers), gathers candidates and waits
    /// until gathering is done. Fails when the servers cannot be resolved, or gathering does
    /// not finish within `limits.gather`, or `stop` is requested.
    [[nodiscard]] static support::Result<std::unique_ptr<IceStream>> create(bool controlling,
                                                                            const IceServers& servers,
                                                                            const pemu_link::StopSignal& stop,
                                                                            const IceLimits& limits = {});

    ~IceStream();
    IceStream(const IceStream&) = delete;
    IceStream& operator=(const IceStream&) = delete;

    /// This end's credentials and candidates as text, to send to the peer.
    [[nodiscard]] const std::string& local_description() const { return m_local_description; }

    /// Checks connectivity with the peer described by `remote` and returns this side's socket
    /// of the reliable stream once a pair is selected. Fails when the description is unusable,
    /// no pair works within `limits.connect`, or `stop` is requested.
    [[nodiscard]] support::Result<support::UniqueFd> connect(const std::string& remote,
                                                             const pemu_link::StopSignal& stop);

    /// How the selected pair travels; meaningful once `connect` succeeded.
    [[nodiscard]] IcePath path() const;

    /// Bytes relayed so far in both directions, for logs and tests.
    [[nodiscard]] std::size_t bytes_carried() const;

    struct Agent; // the GLib side, defined with the code that runs on the loop

  private:
    IceStream() = default;

    std::unique_ptr<Agent> m_agent;
    std::string m_local_description;
    IceLimits m_limits;
};

} // namespace pemu_network
