/*
 * Builds and checks signed, sealed rendezvous envelopes. seal_envelope writes a fixed header
 * (magic, kind, sender and recipient ids, timestamp, nonce, reply_to, body length), then the body.
 * It signs those bytes with the sender's key, appends the signature and seals the whole to the
 * recipient. EnvelopeOpener::open reverses this: it caps the size, unseals with its own identity,
 * checks layout, kind, recipient, signature and time window, then consults m_seen. m_seen is the
 * set of nonces it has already accepted, kept across calls to refuse replays.
 */
#include "platform/network/Envelope.h"

#include <cstring>

#include <sodium.h>

namespace pemu_network {

namespace {

/// Opens every envelope, so a format change is refused rather than misread.
constexpr std::array<std::uint8_t, 8> kMagic = {'p', 'e', 'm', 'u', 'r', 'd', 'v', '1'};
constexpr std::size_t kIdBytes = 32;
// 8 + 1 + 32 + 32 + 8 + 16 + 16 + 4 = 117 bytes. The final 4 are the body length.
constexpr std::size_t kHeaderBytes = kMagic.size() + 1 + kIdBytes + kIdBytes + 8 + 16 + 16 + 4;
constexpr std::size_t kSignatureBytes = 64;
// Ensures the largest envelope seal_envelope can build stays within the cap that open enforces
// first.
static_assert(kMaxSealedEnvelope >=
              kMaxEnvelopeBody + kHeaderBytes + kSignatureBytes + pemu_endpoint::kSealOverhead);

// Writes big-endian, most significant byte first.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Reads 8 big-endian bytes; the caller must have checked that they lie within the buffer.
std::uint64_t get_u64(const std::uint8_t* in) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | in[i];
    }
    return value;
}

std::uint32_t get_u32(const std::uint8_t* in) {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

} // namespace

// The nonce fills the envelope's nonce field, which open uses as the key of its replay set.
EnvelopeNonce random_nonce() {
    EnvelopeNonce nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    return nonce;
}

support::Result<std::vector<std::uint8_t>> seal_envelope(const pemu_endpoint::Identity& sender,
                                                         const pemu_endpoint::EndpointId& recipient,
                                                         EnvelopeKind kind, const EnvelopeNonce& nonce,
                                                         const EnvelopeNonce& reply_to, std::string_view body,
                                                         std::int64_t timestamp) {
    if (body.size() > kMaxEnvelopeBody) {
        return support::fail("the rendezvous message is larger than " + std::to_string(kMaxEnvelopeBody) +
                             " bytes");
    }
    std::vector<std::uint8_t> plain(kMagic.begin(), kMagic.end());
    plain.push_back(static_cast<std::uint8_t>(kind));
    plain.insert(plain.end(), sender.id().bytes().begin(), sender.id().bytes().end());
    plain.insert(plain.end(), recipient.bytes().begin(), recipient.bytes().end());
    // Stored as the unsigned bit pattern; open casts it back, which restores negative values too.
    put_u64(plain, static_cast<std::uint64_t>(timestamp));
    plain.insert(plain.end(), nonce.begin(), nonce.end());
    plain.insert(plain.end(), reply_to.begin(), reply_to.end());
    const auto size = static_cast<std::uint32_t>(body.size());
    // The body length goes in the last 4 header bytes, which is where open reads it back, at
    // kHeaderBytes - 4.
    for (int shift = 24; shift >= 0; shift -= 8) {
        plain.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    plain.insert(plain.end(), body.begin(), body.end());
    // The signature covers the header and body, recipient id included, so changing the addressee
    // makes verification fail.
    const auto signature = sender.sign(plain);
    plain.insert(plain.end(), signature.begin(), signature.end());
    auto sealed = pemu_endpoint::seal_to(recipient, plain);
    // Wipes the unsealed copy once the sealed form exists.
    sodium_memzero(plain.data(), plain.size());
    return sealed;
}

support::Result<Envelope> EnvelopeOpener::open(std::span<const std::uint8_t> sealed, std::int64_t now) {
    // Large input is refused before any decryption is attempted.
    if (sealed.size() > kMaxSealedEnvelope) {
        return support::fail("too large");
    }
    auto plain = m_identity.open_sealed(sealed);
    if (!plain) {
        return support::fail("not sealed to this endpoint");
    }
    const std::uint8_t* in = plain->data();
    if (plain->size() < kHeaderBytes + kSignatureBytes ||
        std::memcmp(in, kMagic.data(), kMagic.size()) != 0) {
        return support::fail("malformed");
    }
    const std::size_t body_size = get_u32(in + kHeaderBytes - 4);
    // Example: a 10-byte body must give exactly 117 + 10 + 64 = 191 bytes, with no trailing bytes
    // allowed.
    if (body_size > kMaxEnvelopeBody || plain->size() != kHeaderBytes + body_size + kSignatureBytes) {
        return support::fail("malformed");
    }
    const std::uint8_t kind = in[kMagic.size()];
    if (kind != static_cast<std::uint8_t>(EnvelopeKind::Offer) &&
        kind != static_cast<std::uint8_t>(EnvelopeKind::Answer)) {
        return support::fail("malformed");
    }
    // Turns the 32 sender bytes into lowercase hex so EndpointId::parse decides whether they form
    // a valid id.
    std::size_t at = kMagic.size() + 1;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string sender_text;
    for (std::size_t i = 0; i < kIdBytes; ++i) {
        sender_text += kHex[in[at + i] >> 4];
        sender_text += kHex[in[at + i] & 15];
    }
    auto sender = pemu_endpoint::EndpointId::parse(sender_text);
    if (!sender) {
        return support::fail("malformed sender");
    }
    at += kIdBytes;
    if (std::memcmp(in + at, m_identity.id().bytes().data(), kIdBytes) != 0) {
        return support::fail("addressed to another endpoint");
    }
    at += kIdBytes;
    Envelope envelope{
        static_cast<EnvelopeKind>(kind), *sender, static_cast<std::int64_t>(get_u64(in + at)), {}, {}, {}};
    at += 8;
    std::memcpy(envelope.nonce.data(), in + at, envelope.nonce.size());
    at += envelope.nonce.size();
    std::memcpy(envelope.reply_to.data(), in + at, envelope.reply_to.size());
    pemu_endpoint::Signature signature{};
    // The signed region is the header plus the body, and the signature follows it directly.
    const std::size_t signed_size = kHeaderBytes + body_size;
    std::memcpy(signature.data(), in + signed_size, signature.size());
    if (!pemu_endpoint::verify_signature(envelope.sender, std::span(in, signed_size), signature)) {
        return support::fail("bad signature");
    }
    // Accepts timestamps only within kMaxClockSkew of now on either side.
    if (envelope.timestamp < now - kMaxClockSkew || envelope.timestamp > now + kMaxClockSkew) {
        return support::fail("stale or from the future");
    }
    // Any remembered entry older than the window would fail the timestamp check anyway if
    // replayed, so it can be dropped.
    forget_older_than(now - kMaxClockSkew);
    if (m_seen.contains(envelope.nonce)) {
        return support::fail("replayed");
    }
    // When the set is full, a new envelope is refused rather than evicting one still inside the
    // window.
    if (m_seen.size() >= kMaxRemembered) {
        return support::fail("too many recent messages");
    }
    m_seen.emplace(envelope.nonce, envelope.timestamp);
    envelope.body.assign(reinterpret_cast<const char*>(in + kHeaderBytes), body_size);
    sodium_memzero(plain->data(), plain->size());
    return envelope;
}

// Erases every entry whose stored timestamp is below oldest.
void EnvelopeOpener::forget_older_than(std::int64_t oldest) {
    std::erase_if(m_seen, [&](const auto& entry) { return entry.second < oldest; });
}

} // namespace pemu_network
