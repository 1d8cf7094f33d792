#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <tl/expected.hpp>

#include "platform/endpoint/Identity.h"
#include "platform/link/ClientConnection.h"
#include "platform/link/SecureChannel.h"
#include "platform/link/Socket.h"

namespace pemu_link::detail {

/// Size of an X25519 public key, as each side sends its ephemeral one.
inline constexpr std::size_t kEphemeralKeyBytes = 32;
using EphemeralKey = std::array<std::uint8_t, kEphemeralKeyBytes>;

/// What the host signs in step 2: the "host" label, both ephemeral keys and the host's id.
/// Declared here so tests can make signatures over chosen keys and ids; never fails.
[[nodiscard]] std::vector<std::uint8_t> host_transcript(const EphemeralKey& window_key,
                                                        const EphemeralKey& host_key,
                                                        const pemu_endpoint::EndpointId& host);

/// What the window signs in step 4: the "window" label, both ephemeral keys and both ids.
[[nodiscard]] std::vector<std::uint8_t> window_transcript(const EphemeralKey& window_key,
                                                          const EphemeralKey& host_key,
                                                          const pemu_endpoint::EndpointId& host,
                                                          const pemu_endpoint::EndpointId& window);

/// The handshake both sides run on a fresh TCP connection:
///   1. window → host: magic, the window's ephemeral X25519 key.
///   2. host → window: magic, the host's ephemeral key, the host's endpoint id, and the host's
///      Ed25519 signature over ("host" label, both ephemeral keys, the host's id).
///   3. The window checks the id is the one it expects and the signature; both derive one
///      key per direction from the ephemeral exchange (crypto_kx), so a later theft of either
///      identity key does not reveal past sessions.
///   4. window → host, as the first encrypted record: the window's endpoint id and its
///      signature over ("window" label, both ephemeral keys, the host's id, its own id).
/// Role labels keep a signature from one role being replayed as the other.
[[nodiscard]] tl::expected<std::unique_ptr<SecureChannel>, ConnectFailure>
window_handshake(support::UniqueFd socket, const pemu_endpoint::Identity& identity,
                 const pemu_endpoint::EndpointId& expected, std::shared_ptr<StopSignal> stop,
                 const std::string& address, Clock::time_point deadline);

/// The host's side of the same handshake; on success the channel knows the window's proven id.
/// `address` names the peer in logs; when empty, the socket's peer address does.
[[nodiscard]] support::Result<std::unique_ptr<SecureChannel>>
host_handshake(support::UniqueFd socket, const pemu_endpoint::Identity& identity,
               std::shared_ptr<StopSignal> stop, std::shared_ptr<StopSignal> listener_stop,
               Clock::time_point deadline, std::string address = {});

} // namespace pemu_link::detail
