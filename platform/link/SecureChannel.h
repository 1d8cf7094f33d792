#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/endpoint/EndpointId.h"
#include "platform/link/Messages.h"
#include "platform/link/Socket.h"
#include "platform/link/StopSignal.h"
#include "support/Result.h"
#include "support/UniqueFd.h"

namespace pemu_link {

/// Size of the length field in front of every record.
inline constexpr std::size_t kRecordHeaderBytes = 4;
/// Bytes the authentication tag adds to every record.
inline constexpr std::size_t kRecordTagBytes = 16;
/// The largest plaintext a window accepts from a host: one Frame message.
inline constexpr std::size_t kMaxHostPlaintext = 1 + kMaxFrameBytes;
/// The largest plaintext a host accepts from a window: every client message is tiny, so a
/// hostile window cannot make a host allocate more than this for one record.
inline constexpr std::size_t kMaxClientPlaintext = 256;

/// The session keys of one direction each.
struct SessionKeys {
    std::array<std::uint8_t, 32> send{};
    std::array<std::uint8_t, 32> receive{};
};

/// Encrypted, authenticated records over a connected TCP socket, after the handshake.
///
/// Each record is a 4-byte big-endian length, then that many bytes of XChaCha20-Poly1305
/// ciphertext with its tag. The length is the additional data, and the nonce is a per-direction
/// counter, so a changed, dropped, repeated or reordered record fails authentication. A record
/// whose length exceeds the direction's limit is refused before anything is allocated for it.
///
/// Threads: one sender and one receiver may work at the same time; `wake` and `stop` from any
/// thread.
class SecureChannel {
  public:
    /// Once a record has begun to arrive, the rest must follow within this time, so a peer
    /// that sends half a record and stalls cannot hold the session in a read.
    static constexpr std::chrono::seconds kRecordStallLimit{30};

    SecureChannel(support::UniqueFd socket, std::shared_ptr<StopSignal> stop, const SessionKeys& keys,
                  std::size_t max_receive_plaintext, std::string peer_address);
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    /// Encrypts and writes one record, failing when it cannot be written before `deadline`.
    support::Result<void> send(std::span<const std::uint8_t> plaintext, detail::Clock::time_point deadline);

    /// The plaintext of the next record; nothing when `timeout` passed or `wake` was called
    /// (a partly read record is kept for the next call); an error when the session is over.
    support::Result<std::optional<std::vector<std::uint8_t>>> receive(std::chrono::milliseconds timeout);

    void wake();
    void stop();

    /// While the handshake runs, a second stop signal (the listener's) also interrupts waits.
    void set_also_stop(std::shared_ptr<StopSignal> stop) { m_also_stop = std::move(stop); }
    void set_peer(const pemu_endpoint::EndpointId& peer) { m_peer = peer; }
    [[nodiscard]] const pemu_endpoint::EndpointId& peer() const { return *m_peer; }
    [[nodiscard]] const std::string& peer_address() const { return m_peer_address; }
    [[nodiscard]] const std::shared_ptr<StopSignal>& stop_signal() const { return m_stop; }

  private:
    support::Result<std::optional<std::vector<std::uint8_t>>> finish_record();

    support::UniqueFd m_socket;
    std::shared_ptr<StopSignal> m_stop;
    std::shared_ptr<StopSignal> m_also_stop;
    support::UniqueFd m_wake;
    std::string m_peer_address;
    std::optional<pemu_endpoint::EndpointId> m_peer;
    std::size_t m_max_receive;

    std::mutex m_send_mutex;
    std::array<std::uint8_t, 32> m_send_key{};
    std::uint64_t m_send_counter = 0;

    // Receiving state, touched only by the receiving thread.
    std::array<std::uint8_t, 32> m_receive_key{};
    std::uint64_t m_receive_counter = 0;
    std::array<std::uint8_t, kRecordHeaderBytes> m_header{};
    std::size_t m_header_got = 0;
    std::vector<std::uint8_t> m_body;
    std::size_t m_body_got = 0;
    std::optional<detail::Clock::time_point> m_record_began;
    bool m_failed = false;
};

} // namespace pemu_link
