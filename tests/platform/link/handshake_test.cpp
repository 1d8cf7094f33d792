// Each side of the handshake against a hand-made peer that gets one detail of its signature
// wrong: the real side must refuse every such peer, and accept the one that gets all of it right
// (so a refusal is the signature check's doing, not a broken peer's).

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/endpoint/Identity.h"
#include "platform/link/Handshake.h"
#include "platform/link/SecureChannel.h"

namespace {

using namespace pemu_link;
using namespace pemu_link::detail;
using pemu_endpoint::EndpointId;
using pemu_endpoint::Identity;
using pemu_endpoint::Signature;
using Bytes = std::vector<std::uint8_t>;

// Failure limits only: every wait ends as soon as what it waits for happens. The handshake's own
// limit is longer, so a side that never decided fails the test instead of timing out into a pass.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kHandshakeLimit = 2 * kPatience;

// The openings as they travel: a magic, then the window's key; or the host's key, id and signature.
constexpr std::string_view kMagic = "PEMULNK1";
constexpr std::size_t kWindowHelloBytes = 8 + 32;
constexpr std::size_t kHostHelloBytes = 8 + 32 + 32 + 64;

Identity identity_from(std::uint8_t byte) {
    EndpointId::Bytes seed{};
    seed.fill(byte);
    return Identity::from_seed(seed);
}

std::shared_ptr<StopSignal> new_stop() {
    return *StopSignal::create();
}

struct KeyPair {
    EphemeralKey public_key{};
    std::array<std::uint8_t, crypto_kx_SECRETKEYBYTES> secret_key{};
    KeyPair() { crypto_kx_keypair(public_key.data(), secret_key.data()); }
};

EphemeralKey random_key() {
    return KeyPair().public_key;
}

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A connected pair: the real side's end (non-blocking, as the transport makes its sockets) and the
// hand-made peer's end, whose reads give up after the test's patience.
struct SocketPair {
    support::UniqueFd real;
    support::UniqueFd peer;
};

SocketPair socket_pair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    const timeval patience{std::chrono::seconds(kPatience).count(), 0};
    EXPECT_EQ(::setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
    return {support::UniqueFd(fds[0]), support::UniqueFd(fds[1])};
}

bool read_exact(int fd, std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t n = ::recv(fd, out.data(), out.size(), 0);
        if (n <= 0) {
            return false;
        }
        out = out.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

class Handshake : public ::testing::Test {
  protected:
    const Identity m_host = identity_from(0x11);
    const Identity m_window = identity_from(0x22);
    const Identity m_other = identity_from(0x33);
};

// What a hand-made host puts in its opening.
struct HostOpening {
    EphemeralKey key;
    EndpointId id;
    Signature signature;
};

// The window pins the host's id and requires the host's signature, under that id's key, over this
// session's two ephemeral keys.
TEST_F(Handshake, TheWindowAcceptsOnlyTheHostsOwnSignatureOverThisSession) {
    // `window_key` is what the window sent; `key` the host's genuine ephemeral key.
    using Make = std::function<HostOpening(const EphemeralKey& window_key, const EphemeralKey& key)>;
    const struct {
        const char* name;
        Make make;
        bool accepted;
    } cases[] = {
        {"the genuine host",
         [&](const EphemeralKey& window_key, const EphemeralKey& key) {
             return HostOpening{key, m_host.id(), m_host.sign(host_transcript(window_key, key, m_host.id()))};
         },
         true},
        {"the pinned id with another key's signature",
         [&](const EphemeralKey& window_key, const EphemeralKey& key) {
             return HostOpening{key, m_host.id(),
                                m_other.sign(host_transcript(window_key, key, m_host.id()))};
         },
         false},
        {"a swapped ephemeral key",
         [&](const EphemeralKey& window_key, const EphemeralKey& key) {
             return HostOpening{random_key(), m_host.id(),
                                m_host.sign(host_transcript(window_key, key, m_host.id()))};
         },
         false},
        {"a signature replayed from another session",
         [&](const EphemeralKey&, const EphemeralKey& key) {
             return HostOpening{key, m_host.id(),
                                m_host.sign(host_transcript(random_key(), key, m_host.id()))};
         },
         false},
        {"another id than the pinned one, with its own signature",
         [&](const EphemeralKey& window_key, const EphemeralKey& key) {
             return HostOpening{key, m_other.id(),
                                m_other.sign(host_transcript(window_key, key, m_other.id()))};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [real, peer] = socket_pair();
        auto window = std::async(std::launch::async, [&, fd = std::move(real)]() mutable {
            return window_handshake(std::move(fd), m_window, m_host.id(), new_stop(), "the test host",
                                    Clock::now() + kHandshakeLimit);
        });

        std::array<std::uint8_t, kWindowHelloBytes> hello{};
        ASSERT_TRUE(read_exact(peer.get(), hello)) << "the window sent no opening";
        ASSERT_TRUE(std::equal(kMagic.begin(), kMagic.end(), hello.begin()));
        EphemeralKey window_key{};
        std::copy(hello.begin() + kMagic.size(), hello.end(), window_key.begin());
        const KeyPair mine;
        const HostOpening opening = c.make(window_key, mine.public_key);
        Bytes reply(kMagic.begin(), kMagic.end());
        append(reply, opening.key);
        append(reply, opening.id.bytes());
        append(reply, opening.signature);
        ASSERT_EQ(reply.size(), kHostHelloBytes);
        ASSERT_TRUE(write_all(peer.get(), reply));

        ASSERT_EQ(window.wait_for(kPatience), std::future_status::ready);
        auto result = window.get();
        if (c.accepted) {
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_EQ((*result)->peer(), m_host.id());
        } else if (result) {
            ADD_FAILURE() << "the window accepted the host";
        } else {
            EXPECT_EQ(result.error().kind, ConnectFailure::Kind::WrongIdentity);
            EXPECT_EQ(result.error().text, "Device at the test host did not prove the expected identity");
        }
    }
}

// What a hand-made window sends as its first record.
struct WindowProof {
    EndpointId id;
    Signature signature;
};

// The host learns the window's id only from its proof, so the proof must be that id's signature
// over this session's keys and this host's id.
TEST_F(Handshake, TheHostAcceptsOnlyTheWindowsOwnProofForThisSessionAndHost) {
    // `key` is the window's ephemeral key, `host_key` the host's; `host_opening` what the host sent.
    using Make = std::function<WindowProof(const EphemeralKey& key, const EphemeralKey& host_key,
                                           std::span<const std::uint8_t> host_opening)>;
    const struct {
        const char* name;
        Make make;
        bool accepted;
    } cases[] = {
        {"the genuine window",
         [&](const EphemeralKey& key, const EphemeralKey& host_key, auto) {
             return WindowProof{m_window.id(),
                                m_window.sign(window_transcript(key, host_key, m_host.id(), m_window.id()))};
         },
         true},
        {"a proof signed by another key",
         [&](const EphemeralKey& key, const EphemeralKey& host_key, auto) {
             return WindowProof{m_window.id(),
                                m_other.sign(window_transcript(key, host_key, m_host.id(), m_window.id()))};
         },
         false},
        {"a proof made for another host",
         [&](const EphemeralKey& key, const EphemeralKey& host_key, auto) {
             return WindowProof{m_window.id(),
                                m_window.sign(window_transcript(key, host_key, m_other.id(), m_window.id()))};
         },
         false},
        {"a proof replayed from another session",
         [&](const EphemeralKey&, const EphemeralKey&, auto) {
             return WindowProof{m_window.id(), m_window.sign(window_transcript(random_key(), random_key(),
                                                                               m_host.id(), m_window.id()))};
         },
         false},
        {"the host's own signature sent back",
         [&](const EphemeralKey&, const EphemeralKey&, std::span<const std::uint8_t> host_opening) {
             Signature reflected{};
             std::copy(host_opening.end() - 64, host_opening.end(), reflected.begin());
             return WindowProof{m_host.id(), reflected};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [real, peer] = socket_pair();
        auto host = std::async(std::launch::async, [&, fd = std::move(real)]() mutable {
            return host_handshake(std::move(fd), m_host, new_stop(), new_stop(),
                                  Clock::now() + kHandshakeLimit);
        });

        const KeyPair mine;
        Bytes hello(kMagic.begin(), kMagic.end());
        append(hello, mine.public_key);
        ASSERT_TRUE(write_all(peer.get(), hello));
        std::array<std::uint8_t, kHostHelloBytes> opening{};
        ASSERT_TRUE(read_exact(peer.get(), opening)) << "the host sent no opening";
        EphemeralKey host_key{};
        std::copy_n(opening.begin() + kMagic.size(), host_key.size(), host_key.begin());

        SessionKeys keys;
        ASSERT_EQ(crypto_kx_client_session_keys(keys.receive.data(), keys.send.data(), mine.public_key.data(),
                                                mine.secret_key.data(), host_key.data()),
                  0);
        SecureChannel channel(std::move(peer), new_stop(), keys, kMaxHostPlaintext, "the test host");
        const WindowProof proof = c.make(mine.public_key, host_key, opening);
        Bytes record;
        append(record, proof.id.bytes());
        append(record, proof.signature);
        ASSERT_TRUE(channel.send(record, Clock::now() + kPatience));

        ASSERT_EQ(host.wait_for(kPatience), std::future_status::ready);
        auto result = host.get();
        if (c.accepted) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ((*result)->peer(), m_window.id());
        } else if (result) {
            ADD_FAILURE() << "the host accepted the window";
        } else {
            EXPECT_TRUE(result.error().ends_with("the window did not prove its identity")) << result.error();
        }
    }
}

} // namespace
