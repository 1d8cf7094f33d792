#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/endpoint/EndpointId.h"
#include "platform/endpoint/Identity.h"
#include "support/Result.h"

namespace pemu_network {

/// What an envelope on the rendezvous asks or answers.
enum class EnvelopeKind : std::uint8_t { Offer = 1, Answer = 2 };

/// Random bytes that name one envelope, so that a second copy of it is recognised.
using EnvelopeNonce = std::array<std::uint8_t, 16>;

/// One message between two endpoints on the rendezvous, after it was opened and checked.
struct Envelope {
    EnvelopeKind kind;
    pemu_endpoint::EndpointId sender;
    std::int64_t timestamp = 0; ///< seconds since 1970 on the sender's clock
    EnvelopeNonce nonce{};
    EnvelopeNonce reply_to{}; ///< an answer names the offer's nonce; zeros in an offer
    std::string body;         ///< the ICE description (credentials and candidates)
};

/// The largest body an envelope carries; ICE descriptions with a few dozen candidates fit.
inline constexpr std::size_t kMaxEnvelopeBody = 8 * 1024;
/// The largest sealed envelope, so the receiver drops anything bigger before opening it.
inline constexpr std::size_t kMaxSealedEnvelope = kMaxEnvelopeBody + 256;

/// Builds the bytes published to `recipient`'s topic: the envelope signed with `sender`'s
/// endpoint key, then sealed to `recipient`'s, so the broker sees neither who wrote it nor what
/// it says. The signature covers the recipient's id too, so a recipient cannot re-seal a
/// genuine offer to somebody else in the sender's name. Fails when `body` exceeds
/// kMaxEnvelopeBody. Thread-safe.
[[nodiscard]] support::Result<std::vector<std::uint8_t>>
seal_envelope(const pemu_endpoint::Identity& sender, const pemu_endpoint::EndpointId& recipient,
              EnvelopeKind kind, const EnvelopeNonce& nonce, const EnvelopeNonce& reply_to,
              std::string_view body, std::int64_t timestamp);

/// A fresh random nonce.
[[nodiscard]] EnvelopeNonce random_nonce();

/// Opens envelopes sealed to one identity and lets each through at most once.
///
/// An envelope is refused when it is too large, was not sealed to this identity, is malformed,
/// names another recipient, carries a bad signature, is dated more than kMaxClockSkew away
/// from now, or repeats a nonce seen within the window. Nonces are remembered until they fall
/// out of the window; at kMaxRemembered nonces new envelopes are refused rather than old
/// nonces forgotten early, so a flood can delay a meeting but never replay one.
///
/// Not thread-safe: one receiving thread owns it.
class EnvelopeOpener {
  public:
    static constexpr std::int64_t kMaxClockSkew = 120;
    static constexpr std::size_t kMaxRemembered = 4096;

    explicit EnvelopeOpener(const pemu_endpoint::Identity& identity) : m_identity(identity) {}

    /// The checked envelope, or a sentence saying why it was dropped (for logs and tests;
    /// the sender is never told). `now` is seconds since 1970.
    [[nodiscard]] support::Result<Envelope> open(std::span<const std::uint8_t> sealed, std::int64_t now);

  private:
    void forget_older_than(std::int64_t oldest);

    const pemu_endpoint::Identity& m_identity;
    std::map<EnvelopeNonce, std::int64_t> m_seen; ///< nonce → timestamp
};

} // namespace pemu_network
