/*
 * Runs the four-step authenticated key exchange between a window and a host on a fresh socket,
 * then hands that socket to a SecureChannel keyed once per direction. Each side makes an ephemeral
 * X25519 pair, the two swap public keys in plaintext hellos, and each signs a role-labelled
 * transcript with its long-term Identity. The window pins the host's id before deriving keys. The
 * host learns the window's id only from the first encrypted record. All reads and writes share the
 * caller's deadline and stop signal; the host also watches the listener's stop until the window is
 * proven.
 */
#include "platform/link/Handshake.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include <sodium.h>

namespace pemu_link::detail {

namespace {

using pemu_endpoint::EndpointId;
using pemu_endpoint::Signature;

// Both hellos start with this magic; `has_magic` turns away a peer that begins with anything else.
constexpr std::string_view kMagic = "PEMULNK1";
constexpr std::string_view kHostLabel = "pemu-link v1 host";
constexpr std::string_view kWindowLabel = "pemu-link v1 window";
constexpr std::size_t kKeyBytes = crypto_kx_PUBLICKEYBYTES;
constexpr std::size_t kIdBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
// Message sizes: the window hello is 8 + 32 = 40 bytes, the host hello 8 + 32 + 32 + 64 = 136, and
// the window's proof 32 + 64 = 96.
constexpr std::size_t kWindowHelloBytes = kMagic.size() + kKeyBytes;
constexpr std::size_t kHostHelloBytes = kMagic.size() + kKeyBytes + kIdBytes + kSignatureBytes;
constexpr std::size_t kWindowProofBytes = kIdBytes + kSignatureBytes;
// The proof must fit in one record of the size the host's channel accepts.
static_assert(kWindowProofBytes <= kMaxClientPlaintext);

// This ties the exported EphemeralKey type to libsodium's kx key size, so keys from the wire go
// straight into the crypto_kx calls.
static_assert(kEphemeralKeyBytes == kKeyBytes);
using Key = EphemeralKey;

// An ephemeral X25519 key pair whose secret half is wiped when it goes.
struct Ephemeral {
    Key public_key{};
    std::array<std::uint8_t, crypto_kx_SECRETKEYBYTES> secret_key{};
    // The pair is generated on construction, and copying is deleted so the secret exists in one
    // place and is wiped exactly once.
    Ephemeral() { crypto_kx_keypair(public_key.data(), secret_key.data()); }
    ~Ephemeral() { sodium_memzero(secret_key.data(), secret_key.size()); }
    Ephemeral(const Ephemeral&) = delete;
    Ephemeral& operator=(const Ephemeral&) = delete;
};

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void append(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// What a side signs: its role's label, both ephemeral keys and the ids known at that point.
// The label keeps a host's signature from ever passing as a window's, and the other way round.
std::vector<std::uint8_t> transcript(std::string_view label, const Key& window_key, const Key& host_key,
                                     const EndpointId& host, const EndpointId* window) {
    std::vector<std::uint8_t> out;
    // The reservation covers the longer, window case with both ids; the host transcript leaves 32
    // bytes unused.
    out.reserve(label.size() + 2 * kKeyBytes + 2 * kIdBytes);
    append(out, label);
    append(out, window_key);
    append(out, host_key);
    append(out, host.bytes());
    // The window's id is only known, and only signed, in the window transcript; the host
    // transcript passes null.
    if (window != nullptr) {
        append(out, window->bytes());
    }
    return out;
}

// This reads `kMagic.size()` bytes from the start; both callers pass fixed arrays of 40 or 136
// bytes, which are always long enough.
bool has_magic(std::span<const std::uint8_t> bytes) {
    return std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

// The first 32 bytes are spelled as lowercase hex (byte 0xa5 becomes "a5") so the id is built only
// through EndpointId's own parser; a rejected value yields nullopt.
std::optional<EndpointId> id_from(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (auto b : bytes.first(kIdBytes)) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0f]);
    }
    auto id = EndpointId::parse(text);
    return id ? std::optional<EndpointId>(*id) : std::nullopt;
}

// A stop stays a stop and a timeout gets its own sentence; closed and system errors fall through
// to a generic sentence carrying the I/O text.
ConnectFailure io_failure(const IoError& error, const std::string& address) {
    switch (error.kind) {
    case IoFailure::Stopped:
        return {ConnectFailure::Kind::Stopped, "Connecting to the device at " + address + " was stopped"};
    case IoFailure::TimedOut:
        return {ConnectFailure::Kind::Protocol,
                "Device at " + address + " did not complete the handshake in time"};
    case IoFailure::Closed:
    case IoFailure::System:
        break;
    }
    return {ConnectFailure::Kind::Protocol,
            "Device at " + address + " broke off the handshake: " + error.text};
}

} // namespace

std::vector<std::uint8_t> host_transcript(const EphemeralKey& window_key, const EphemeralKey& host_key,
                                          const EndpointId& host) {
    return transcript(kHostLabel, window_key, host_key, host, nullptr);
}

std::vector<std::uint8_t> window_transcript(const EphemeralKey& window_key, const EphemeralKey& host_key,
                                            const EndpointId& host, const EndpointId& window) {
    return transcript(kWindowLabel, window_key, host_key, host, &window);
}

tl::expected<std::unique_ptr<SecureChannel>, ConnectFailure>
window_handshake(support::UniqueFd socket, const pemu_endpoint::Identity& identity,
                 const EndpointId& expected, std::shared_ptr<StopSignal> stop, const std::string& address,
                 Clock::time_point deadline) {
    // The descriptor is taken before `socket` is moved into the channel further down.
    const int fd = socket.get();
    // The ephemeral secret is wiped by its destructor on every return path, including each
    // failure.
    const Ephemeral mine;
    std::vector<std::uint8_t> hello;
    hello.reserve(kWindowHelloBytes);
    append(hello, kMagic);
    append(hello, mine.public_key);
    if (auto sent = write_all(fd, hello, *stop, deadline); !sent) {
        return tl::unexpected(io_failure(sent.error(), address));
    }
    std::array<std::uint8_t, kHostHelloBytes> reply{};
    if (auto got = read_exact(fd, reply, *stop, deadline); !got) {
        return tl::unexpected(io_failure(got.error(), address));
    }
    if (!has_magic(reply)) {
        return tl::unexpected(ConnectFailure{ConnectFailure::Kind::Protocol,
                                             "Device at " + address + " does not speak the device protocol"});
    }
    // After the magic, the reply holds the host key at bytes 0–31, the claimed id at 32–63 and the
    // signature at 64–127.
    const std::span<const std::uint8_t> rest = std::span(reply).subspan(kMagic.size());
    Key host_key{};
    std::copy_n(rest.begin(), kKeyBytes, host_key.begin());
    Signature signature{};
    std::copy_n(rest.begin() + kKeyBytes + kIdBytes, kSignatureBytes, signature.begin());
    // The same message is used for a wrong id and for a bad signature, so the caller is not told
    // which check failed.
    const ConnectFailure wrong{ConnectFailure::Kind::WrongIdentity,
                               "Device at " + address + " did not prove the expected identity"};
    // The claimed id must be the pinned one and the signature must verify under the pinned
    // key; the claim itself is only compared, never trusted.
    if (!std::equal(expected.bytes().begin(), expected.bytes().end(), rest.begin() + kKeyBytes) ||
        !pemu_endpoint::verify_signature(expected, host_transcript(mine.public_key, host_key, expected),
                                         signature)) {
        return tl::unexpected(wrong);
    }
    SessionKeys keys;
    // libsodium returns nonzero when the host's public key is unacceptable; the window's rx key
    // comes first, then its tx key.
    if (crypto_kx_client_session_keys(keys.receive.data(), keys.send.data(), mine.public_key.data(),
                                      mine.secret_key.data(), host_key.data()) != 0) {
        return tl::unexpected(
            ConnectFailure{ConnectFailure::Kind::Protocol, "Device at " + address + " sent an unusable key"});
    }
    auto channel =
        std::make_unique<SecureChannel>(std::move(socket), std::move(stop), keys, kMaxHostPlaintext, address);
    // The local SessionKeys is wiped right after the channel is built, so it does not linger on
    // this stack frame.
    sodium_memzero(&keys, sizeof keys);
    // The peer is the pinned id, because the host has just proven it.
    channel->set_peer(expected);
    std::vector<std::uint8_t> proof;
    proof.reserve(kWindowProofBytes);
    append(proof, identity.id().bytes());
    // The proof is the window's id followed by its signature, 96 bytes in all, sent as the first
    // encrypted record under the same deadline.
    append(proof, identity.sign(window_transcript(mine.public_key, host_key, expected, identity.id())));
    if (auto sent = channel->send(proof, deadline); !sent) {
        return tl::unexpected(
            ConnectFailure{ConnectFailure::Kind::Protocol,
                           "Device at " + address + " broke off the handshake: " + sent.error()});
    }
    // The window does not wait for any reply to its proof; the host checks it on its side.
    return channel;
}

support::Result<std::unique_ptr<SecureChannel>>
host_handshake(support::UniqueFd socket, const pemu_endpoint::Identity& identity,
               std::shared_ptr<StopSignal> stop, std::shared_ptr<StopSignal> listener_stop,
               Clock::time_point deadline, std::string given_address) {
    // The listener's stop descriptor is passed to each raw read and write, so shutting the
    // listener also interrupts handshakes in progress.
    const int also_stop = listener_stop->fd();
    const int fd = socket.get();
    // With no address given, the socket's peer address names the window in error sentences.
    const std::string address = given_address.empty() ? peer_address_of(fd) : std::move(given_address);
    auto failed = [&](const std::string& why) {
        return support::fail("handshake with " + address + " failed: " + why);
    };
    std::array<std::uint8_t, kWindowHelloBytes> hello{};
    if (auto got = read_exact(fd, hello, *stop, deadline, also_stop); !got) {
        return failed(got.error().text);
    }
    if (!has_magic(hello)) {
        return failed("the peer does not speak the device protocol");
    }
    Key window_key{};
    std::copy_n(hello.begin() + kMagic.size(), kKeyBytes, window_key.begin());
    const Ephemeral mine;
    SessionKeys keys;
    // The keys are derived before the host replies, so an unusable window key is refused before
    // the host signs anything.
    if (crypto_kx_server_session_keys(keys.receive.data(), keys.send.data(), mine.public_key.data(),
                                      mine.secret_key.data(), window_key.data()) != 0) {
        return failed("the peer sent an unusable key");
    }
    std::vector<std::uint8_t> reply;
    reply.reserve(kHostHelloBytes);
    append(reply, kMagic);
    append(reply, mine.public_key);
    append(reply, identity.id().bytes());
    // The transcript puts the window key first and the host key second, the same order the window
    // uses to check the signature.
    append(reply, identity.sign(host_transcript(window_key, mine.public_key, identity.id())));
    if (auto sent = write_all(fd, reply, *stop, deadline, also_stop); !sent) {
        return failed(sent.error().text);
    }
    auto channel = std::make_unique<SecureChannel>(std::move(socket), std::move(stop), keys,
                                                   kMaxClientPlaintext, address);
    sodium_memzero(&keys, sizeof keys);
    // The listener's stop stays attached while the proof is awaited; it is detached once the
    // window is proven.
    channel->set_also_stop(listener_stop);
    // This is the time left until the deadline, clamped at zero: a deadline already 5 ms past
    // gives a wait of −5 ms, so receive is called with 0.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto proof = channel->receive(std::max(wait, std::chrono::milliseconds(0)));
    if (!proof) {
        return failed(proof.error());
    }
    // An empty record here means the deadline passed before the proof arrived.
    if (!*proof) {
        return failed("the window did not prove its identity in time");
    }
    const auto& bytes = **proof;
    if (bytes.size() != kWindowProofBytes) {
        return failed("the window's proof has the wrong size");
    }
    const auto window = id_from(bytes);
    Signature signature{};
    std::copy_n(bytes.begin() + kIdBytes, kSignatureBytes, signature.begin());
    // The host pins no window id, so the signature is checked against the id the window claims; it
    // proves only that the window holds that id's key.
    if (!window ||
        !pemu_endpoint::verify_signature(
            *window, window_transcript(window_key, mine.public_key, identity.id(), *window), signature)) {
        return failed("the window did not prove its identity");
    }
    channel->set_peer(*window);
    channel->set_also_stop(nullptr);
    return channel;
}

} // namespace pemu_link::detail
