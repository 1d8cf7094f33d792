// The RFB handshake against a scripted server: version choice, both security types under all
// three versions, the server's refusals, and the ServerInit limits.

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "fixtures/TestSupport.h"
#include "rfb/RfbClientMessages.h"
#include "rfb/RfbHandshake.h"
#include "rfb/RfbText.h"
#include "rfb/ScriptedServer.h"
#include "rfb/VncAuth.h"

namespace {

using namespace remote::rfb;
using rfb_test::Bytes;
using rfb_test::ServerPeer;

// Copies exactly twelve bytes into a fixed array, the size of an RFB ProtocolVersion message.
// memcpy ignores the terminator, so every literal passed here must hold at least twelve
// characters.
std::array<std::uint8_t, 12> twelve(const char* text) {
    std::array<std::uint8_t, 12> out{};
    std::memcpy(out.data(), text, 12);
    return out;
}

// Both deadlines are five seconds. kHoldOpen takes four times the handshake one, which gives
// twenty seconds.
constexpr RfbDeadlines kShortDeadlines{std::chrono::seconds(5), std::chrono::seconds(5)};

// Connects over loopback to the scripted server's port. The password defaults to none, so tests
// that only offer None need not pass one.
RfbResult<RfbHandshakeResult> handshake_with(const rfb_test::ScriptedServer& server,
                                             std::optional<std::string> password = std::nullopt,
                                             const RfbDeadlines& deadlines = kShortDeadlines) {
    return connect_and_handshake("127.0.0.1", server.port(), password, deadlines);
}

// Accepted forms include two-digit fields, CR LF endings, plus signs, a major above 3 and a line
// padded with spaces. Rejected forms include minors of 256 and 889, wrong magic, a missing dot, a
// negative or space-led field, non-digit bytes and an empty major.
TEST(ProtocolVersion, ParsesAndRejects) {
    struct Case {
        const char* bytes; // exactly 12
        bool ok;
        unsigned major;
        unsigned minor;
    };
    constexpr Case kCases[] = {
        {"RFB 003.008\n", true, 3, 8},  {"RFB 03.008\r\n", true, 3, 8},
        {"RFB 003.889\n", false, 0, 0}, {"RFB +03.+07\n", true, 3, 7},
        {"RFB 004.001\n", true, 4, 1},  {"RFB 003.256\n", false, 0, 0},
        {"RFX 003.008\n", false, 0, 0}, {"RFB 003008 \n", false, 0, 0},
        {"RFB 003.-08\n", false, 0, 0}, {"RFB 003. 08\n", false, 0, 0},
        {"RFB 3.8     ", true, 3, 8},   {"RFB \xff\xff\xff.008\n", false, 0, 0},
        {"RFB .008    ", false, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bytes);
        const auto parsed = parse_protocol_version(twelve(c.bytes));
        // ASSERT rather than EXPECT, so a mismatch returns from the test before `parsed` is
        // dereferenced while it holds an error instead of a version.
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(parsed->major, c.major);
            EXPECT_EQ(parsed->minor, c.minor);
        } else {
            // Every rejected form gives this same message, whatever part of it is wrong.
            EXPECT_EQ(parsed.error().message, "bad ProtocolVersion");
        }
    }
}

// Versions 3.8 and above, including 3.9 and 4.1, become 3.8. Version 3.7 stays as it is. Versions
// 3.5 and 2.9 fall back to 3.3. Each choice is always written back with three-digit fields and a
// single LF.
TEST(ProtocolVersion, ChoosesAndEncodes) {
    struct Case {
        unsigned major;
        unsigned minor;
        RfbVersion chosen;
        const char* wire;
    };
    constexpr Case kCases[] = {
        {3, 8, RfbVersion::V3_8, "RFB 003.008\n"}, {3, 9, RfbVersion::V3_8, "RFB 003.008\n"},
        {3, 7, RfbVersion::V3_7, "RFB 003.007\n"}, {3, 5, RfbVersion::V3_3, "RFB 003.003\n"},
        {4, 1, RfbVersion::V3_8, "RFB 003.008\n"}, {2, 9, RfbVersion::V3_3, "RFB 003.003\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        EXPECT_EQ(choose_version({c.major, c.minor}), c.chosen);
        EXPECT_EQ(encode_protocol_version(c.chosen), twelve(c.wire));
    }
}

TEST(VncAuthentication, UsesOnlyTheFirstEightBytesAndPadsWithZero) {
    std::array<std::uint8_t, 16> challenge{};
    for (std::size_t i = 0; i < challenge.size(); ++i) {
        // Gives distinct bytes such as 3, 20, 37 and so on. Byte 15 is 258, which wraps to 2 in
        // the uint8_t cast.
        challenge[i] = static_cast<std::uint8_t>(i * 17 + 3);
    }
    // Only the first eight password bytes are used, and those are the same for both strings.
    EXPECT_EQ(vnc_auth_response(challenge, "password-long"), vnc_auth_response(challenge, "password"));
    // A short password is zero padded to eight bytes, which this check and the next show for
    // lengths zero and three.
    EXPECT_EQ(vnc_auth_response(challenge, ""), vnc_auth_response(challenge, std::string(8, '\0')));
    EXPECT_EQ(vnc_auth_response(challenge, "abc"),
              vnc_auth_response(challenge, std::string("abc\0\0\0\0\0", 8)));
    // A one-byte change in the password changes the response, so the password really feeds the
    // key.
    EXPECT_NE(vnc_auth_response(challenge, "abc"), vnc_auth_response(challenge, "abd"));
    // The two halves are independent blocks: equal halves give equal cipher blocks.
    std::array<std::uint8_t, 16> doubled{};
    std::memcpy(doubled.data(), challenge.data(), 8);
    std::memcpy(doubled.data() + 8, challenge.data(), 8);
    const auto response = vnc_auth_response(doubled, "pw");
    // Compares the first eight response bytes with the last eight.
    EXPECT_TRUE(std::equal(response.begin(), response.begin() + 8, response.begin() + 8));
}

TEST(VncAuthentication, MatchesKnownAnswers) {
    // Computed outside this code base with OpenSSL's DES: the key is the password's bytes (zero
    // padded to eight) with each byte's bits reversed, and the challenge is two ECB blocks:
    //   printf '<challenge hex>' | xxd -r -p |
    //     openssl enc -des-ecb -nopad -K <key hex> -provider legacy -provider default | xxd -p
    // "Secret12" gives key caa6c64ea62e8c4c; "ab" gives key 8646000000000000.
    struct Case {
        const char* password;
        std::array<std::uint8_t, 16> challenge;
        std::array<std::uint8_t, 16> response;
    };
    constexpr Case kCases[] = {
        {"Secret12",
         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f},
         {0x87, 0xe5, 0x84, 0xd4, 0xd4, 0x7d, 0x3a, 0x3b, 0xd4, 0x52, 0x49, 0x1d, 0xe1, 0x93, 0x5e, 0x3a}},
        {"ab",
         {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff},
         {0x81, 0xda, 0x6c, 0xb0, 0xb2, 0x98, 0x44, 0x74, 0xa0, 0x6a, 0x45, 0x3d, 0xb7, 0x4a, 0x11, 0x4d}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.password);
        // Each case compares all sixteen response bytes against the externally computed vector.
        EXPECT_EQ(vnc_auth_response(c.challenge, c.password), c.response);
    }
}

/// One security exchange: what the server announces and does, and what the client must end with.
struct SecurityCase {
    const char* name;
    // The twelve bytes the server sends first.
    const char* server_version;
    // The exact twelve bytes the client must answer with, checked in the server script.
    const char* client_version;
    std::function<void(ServerPeer&)> security; // runs after the version exchange
    const char* error;                         // nullptr: the handshake succeeds
};

// Reads the one-byte ClientInit. Only when it arrives does it send a 32 x 16 ServerInit and then
// read and drop the client's setup messages. SecurityPaths checks exactly those dimensions on
// success.
void finish_init(ServerPeer& peer) {
    if (peer.read(1)) {
        peer.send(rfb_test::server_init(32, 16));
        static_cast<void>(rfb_test::read_setup(peer));
    }
}

// The offered list starts with its count, so {2, 2, 1} offers types 2 and 1. An ASSERT failure
// here returns from this helper only, and the calling script carries on.
void offer_and_expect(ServerPeer& peer, Bytes offered, std::uint8_t expected) {
    peer.send(offered);
    const auto chosen = peer.read(1);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ((*chosen)[0], expected);
}

// Sends the fixed challenge 0xA0 to 0xAF and reads the 16-byte answer. It checks the answer
// against the response computed here from `password`. Then it sends SecurityResult 0 and finishes
// init, or sends 1 followed by the reason, or closes when no reason is given.
void run_vnc_auth(ServerPeer& peer, const std::string& password, bool accept, const char* reason) {
    Bytes challenge(16);
    for (std::size_t i = 0; i < 16; ++i) {
        challenge[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    peer.send(challenge);
    const auto response = peer.read(16);
    ASSERT_TRUE(response.has_value());
    // Copied into a fixed array because vnc_auth_response takes the challenge in that form.
    std::array<std::uint8_t, 16> c{};
    std::copy(challenge.begin(), challenge.end(), c.begin());
    const auto expected = vnc_auth_response(c, password);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), response->begin()));
    if (accept) {
        peer.send_u32(0);
        finish_init(peer);
    } else {
        peer.send_u32(1);
        if (reason != nullptr) {
            // The reason is framed as a four-byte big-endian length followed by its bytes.
            peer.send(rfb_test::concat({rfb_test::be32(static_cast<std::uint32_t>(std::strlen(reason))),
                                        Bytes(reason, reason + std::strlen(reason))}));
        } else {
            peer.close();
        }
    }
}

// Each case gets a fresh server, and the client always has the password "secret". That matches
// run_vnc_auth's password, and None paths ignore it.
TEST(Handshake, SecurityPaths) {
    const SecurityCase kCases[] = {
        {"3.8 prefers None listed second, reads SecurityResult", "RFB 003.008\n", "RFB 003.008\n",
         [](ServerPeer& p) {
             // None is listed second and must still be chosen over VNC Authentication.
             offer_and_expect(p, {2, 2, 1}, 1);
             // Version 3.8 sends a SecurityResult even after None, so the client must read this
             // zero.
             p.send_u32(0);
             finish_init(p);
         },
         nullptr},
        {"3.7 None reads no SecurityResult", "RFB 003.007\n", "RFB 003.007\n",
         [](ServerPeer& p) {
             offer_and_expect(p, {2, 2, 1}, 1);
             // Version 3.7 sends no SecurityResult after None, so the server goes straight to
             // reading ClientInit.
             finish_init(p);
         },
         nullptr},
        {"3.5 is answered as 3.3", "RFB 003.005\n", "RFB 003.003\n",
         [](ServerPeer& p) {
             // Under 3.3 the server imposes the type as a 32-bit word, here 1 for None, and reads
             // no choice byte.
             p.send_u32(1);
             finish_init(p);
         },
         nullptr},
        {"4.1 is answered as 3.8", "RFB 004.001\n", "RFB 003.008\n",
         [](ServerPeer& p) {
             offer_and_expect(p, {1, 1}, 1);
             p.send_u32(0);
             finish_init(p);
         },
         nullptr},
        {"2.9 is answered as 3.3", "RFB 002.009\n", "RFB 003.003\n",
         [](ServerPeer& p) {
             p.send_u32(1);
             finish_init(p);
         },
         nullptr},
        {"short numbers and CR LF", "RFB 03.008\r\n", "RFB 003.008\n",
         [](ServerPeer& p) {
             offer_and_expect(p, {1, 1}, 1);
             p.send_u32(0);
             finish_init(p);
         },
         nullptr},
        {"3.8 VNC Authentication accepted", "RFB 003.008\n", "RFB 003.008\n",
         [](ServerPeer& p) {
             offer_and_expect(p, {1, 2}, 2);
             run_vnc_auth(p, "secret", true, nullptr);
         },
         nullptr},
        {"3.3 VNC Authentication accepted", "RFB 003.003\n", "RFB 003.003\n",
         [](ServerPeer& p) {
             p.send_u32(2);
             run_vnc_auth(p, "secret", true, nullptr);
         },
         nullptr},
        {"3.8 refusal with reason", "RFB 003.008\n", "RFB 003.008\n",
         [](ServerPeer& p) {
             offer_and_expect(p, {1, 2}, 2);
             // The reason contains an invalid UTF-8 byte. The expected error holds the replacement
             // character's UTF-8 bytes in its place.
             run_vnc_auth(p, "secret", false, "Password check failed \xff!");
         },
         "Password check failed \xEF\xBF\xBD!"},
        {"3.3 refusal then close", "RFB 003.003\n", "RFB 003.003\n",
         [](ServerPeer& p) {
             p.send_u32(2);
             // With no reason the server closes, and the client reports a generic "authentication
             // failed".
             run_vnc_auth(p, "secret", false, nullptr);
         },
         "authentication failed"},
        {"3.7 refusal then close", "RFB 003.007\n", "RFB 003.007\n",
         [](ServerPeer& p) {
             offer_and_expect(p, {1, 2}, 2);
             run_vnc_auth(p, "secret", false, nullptr);
         },
         "authentication failed"},
        {"no type offered, reason given", "RFB 003.008\n", "RFB 003.008\n",
         [](ServerPeer& p) {
             // A count of zero is followed by a length-prefixed reason of seven bytes, which
             // becomes the error message.
             p.send(rfb_test::concat({{0}, rfb_test::be32(7), Bytes{'g', 'o', ' ', 'a', 'w', 'a', 'y'}}));
         },
         "go away"},
        {"only unknown types", "RFB 003.008\n", "RFB 003.008\n",
         [](ServerPeer& p) {
             // Offers two types, 16 and 18, neither of which this client handles.
             p.send(Bytes{2, 16, 18});
         },
         "no supported VNC security type"},
        {"3.3 connection failed type", "RFB 003.003\n", "RFB 003.003\n",
         [](ServerPeer& p) {
             // Type 0 comes with a three-byte reason, but the expected error names only the type
             // and not the reason.
             p.send(rfb_test::concat({rfb_test::be32(0), rfb_test::be32(3), Bytes{'n', 'o', '!'}}));
         },
         "unhandled security type 0"},
        {"3.3 unknown type uses the last byte", "RFB 003.003\n", "RFB 003.003\n",
         [](ServerPeer& p) { p.send_u32(0x0105); }, "unhandled security type 5"},
        {"stream ends during security", "RFB 003.008\n", "RFB 003.008\n",
         [](ServerPeer& p) {
             // Announces two types but sends only one, so the client's read runs past what the
             // server sent.
             p.send(Bytes{2, 1});
         },
         kEndOfStreamMessage},
    };
    for (const SecurityCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The script captures `c` by reference. That holds because the server is joined before the
        // iteration ends.
        rfb_test::ScriptedServer server([&](ServerPeer& peer) {
            peer.send(c.server_version);
            const auto version = peer.read(12);
            ASSERT_TRUE(version.has_value());
            EXPECT_EQ(std::string(version->begin(), version->end()), c.client_version);
            c.security(peer);
        });
        const auto result = handshake_with(server, std::string("secret"));
        // Joined before the result is checked, so the server thread is done with `c` before the
        // loop moves on.
        server.join();
        if (c.error == nullptr) {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(result->init.width, 32);
            EXPECT_EQ(result->init.height, 16);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message, c.error);
        }
    }
}

TEST(Handshake, BadVersionIsRejected) {
    rfb_test::ScriptedServer server([](ServerPeer& peer) {
        peer.send("RFB 003.889\n");
        // The server only waits, expecting the client to drop the connection after refusing the
        // version.
        EXPECT_TRUE(peer.wait_closed());
    });
    const auto result = handshake_with(server);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "bad ProtocolVersion");
}

/// How long a server that sent a ServerInit the client must refuse holds the connection open:
/// longer than the client's own handshake deadline, so a client that waited for more bytes
/// would end on that deadline rather than on the server going away.
constexpr auto kHoldOpen = 4 * kShortDeadlines.handshake;

/// A 3.8 None handshake up to ServerInit, with the server's fixed part and name bytes given.
/// With `refused` set the server then sends nothing more and keeps the connection until the
/// client closes it.
RfbResult<RfbHandshakeResult> serve_init(Bytes init, Bytes* setup_seen = nullptr, bool refused = false) {
    // Runs a 3.8 exchange offering only None, sends SecurityResult 0, and then checks ClientInit
    // before sending `init`.
    rfb_test::ScriptedServer server([&](ServerPeer& peer) {
        peer.send("RFB 003.008\n");
        // The client's version is read and not checked here.
        static_cast<void>(peer.read(12));
        offer_and_expect(peer, {1, 1}, 1);
        peer.send_u32(0);
        const auto client_init = peer.read(1);
        ASSERT_TRUE(client_init.has_value());
        EXPECT_EQ((*client_init)[0], 1) << "ClientInit must ask for a shared session";
        peer.send(init);
        if (refused) {
            // Waits up to kHoldOpen for the client to close. A client that kept reading would hit
            // its own deadline first and fail with a time-out, not with the limit's message.
            EXPECT_TRUE(peer.wait_closed(kHoldOpen)) << "the client never let go";
            return;
        }
        // The setup messages are read with a two-second limit and copied out only when the caller
        // asked for them.
        if (auto setup = rfb_test::read_setup(peer, std::chrono::seconds(2));
            setup && setup_seen != nullptr) {
            *setup_seen = *setup;
        }
    });
    return handshake_with(server);
}

// 4096 x 4096 is 16,777,216 pixels and passes, while one column more fails. A zero in either
// dimension fails with the same message. A name of 16,384 bytes passes and one of 16,385 does not.
TEST(Handshake, ServerInitLimits) {
    struct Case {
        std::uint16_t width;
        std::uint16_t height;
        std::uint32_t name_length;
        const char* error;
    };
    constexpr Case kCases[] = {
        {4096, 4096, 0, nullptr},
        {4097, 4096, 0, "RFB framebuffer dimensions exceed the 16 megapixel limit"},
        {0, 768, 0, "RFB framebuffer dimensions exceed the 16 megapixel limit"},
        {1024, 0, 0, "RFB framebuffer dimensions exceed the 16 megapixel limit"},
        {640, 480, 16'384, nullptr},
        // Rejected before any name byte is read: the server sends none and the client must not wait.
        {640, 480, 16'385, "RFB server name exceeds the 16 KiB limit"},
        {640, 480, 0xffffffff, "RFB server name exceeds the 16 KiB limit"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " name " << c.name_length);
        // Built with an empty name, so the last four bytes are the name-length field that the next
        // line overwrites.
        Bytes init = rfb_test::server_init(c.width, c.height, "");
        // Writes the case's length big-endian into that field, including lengths no name bytes
        // will follow.
        std::copy_n(rfb_test::be32(c.name_length).begin(), 4, init.end() - 4);
        if (c.error == nullptr) {
            // Only accepted cases get the name bytes. Rejected ones send the fixed part alone.
            init.resize(init.size() + c.name_length, 'n');
        }
        // Every error case sets `refused`, so its server waits silently for the client to close.
        const auto result = serve_init(init, nullptr, c.error != nullptr);
        if (c.error == nullptr) {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(result->init.width, c.width);
        } else {
            // The server holds on without sending the name: a client that waited for it would
            // end on its handshake deadline with a time-out, never with the limit's message.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, RfbError::Kind::Protocol) << result.error().message;
            EXPECT_EQ(result.error().message, c.error);
        }
    }
}

TEST(Handshake, SendsExactlyTheSetupMessagesAfterServerInit) {
    // Filled by serve_init's server with the client's messages after ServerInit.
    Bytes setup;
    const auto result = serve_init(rfb_test::server_init(800, 600), &setup);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // SetPixelFormat, then SetEncodings with Tight, ZRLE, Hextile, CopyRect, RRE and Raw, the
    // desktop's size (extended, then plain), the pointer shape, the desktop's name, the
    // end-of-update marker, JPEG quality 8 and compression level 2.
    const Bytes expected{0,    0,    0,    0,    32,   24,   0,    1,    0,    255,  0,    255,  0,
                         255,  16,   8,    0,    0,    0,    0,    2,    0,    0,    13,   0,    0,
                         0,    7,    0,    0,    0,    16,   0,    0,    0,    5,    0,    0,    0,
                         1,    0,    0,    0,    2,    0,    0,    0,    0,    0xff, 0xff, 0xfe, 0xcc,
                         0xff, 0xff, 0xff, 0x21, 0xff, 0xff, 0xff, 0x11, 0xff, 0xff, 0xfe, 0xcd, 0xff,
                         0xff, 0xff, 0x20, 0xff, 0xff, 0xff, 0xe8, 0xff, 0xff, 0xff, 0x02};
    EXPECT_EQ(setup, expected);
}

TEST(Handshake, LongReasonIsCutNotAllocated) {
    // A reason of 20,000 bytes arrives in full but only the first 16 KiB are kept; the cut
    // never splits a character.
    std::string reason(kReasonKeptBytes - 1, 'r');
    reason += "\xC3\xA9"; // straddles the cut
    reason.resize(20'000, 'x');
    rfb_test::ScriptedServer server([&](ServerPeer& peer) {
        peer.send("RFB 003.008\n");
        static_cast<void>(peer.read(12));
        // A count of zero is followed by the reason's big-endian length of 20,000.
        peer.send(rfb_test::concat({{0}, rfb_test::be32(static_cast<std::uint32_t>(reason.size()))}));
        peer.send(reason);
    });
    const auto result = handshake_with(server);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, std::string(kReasonKeptBytes - 1, 'r'));
}

TEST(Handshake, HugeAnnouncedReasonEndsWithTheStream) {
    rfb_test::ScriptedServer server([](ServerPeer& peer) {
        peer.send("RFB 003.008\n");
        static_cast<void>(peer.read(12));
        // Announces 0xffffffff reason bytes, sends 100 and closes. The client must fail with end
        // of stream rather than waiting or reserving the announced size.
        peer.send(rfb_test::concat({{0}, rfb_test::be32(0xffffffff), Bytes(100, 'x')}));
        peer.close();
    });
    const auto result = handshake_with(server);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RfbError::Kind::EndOfStream);
}

TEST(Handshake, SilentServerTimesOut) {
    rfb_test::ScriptedServer server(
        [](ServerPeer& peer) { EXPECT_TRUE(peer.wait_closed(std::chrono::seconds(20))); });
    const auto result =
        handshake_with(server, std::nullopt, {std::chrono::seconds(5), std::chrono::milliseconds(300)});
    ASSERT_FALSE(result.has_value());
    // Both the error value and its message text are fixed.
    EXPECT_EQ(result.error(), RfbError::timed_out());
    EXPECT_EQ(result.error().message, "Connection timed out");
}

TEST(Handshake, RefusedConnection) {
    // Connects to a port nothing listens on, which must give the refused error, not a time-out.
    const test_support::ClosedPort closed;
    const auto result = connect_and_handshake("127.0.0.1", closed.port(), std::nullopt, kShortDeadlines);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), RfbError::refused());
}

/// A loopback listener whose accept queue is full: the kernel drops further connection attempts
/// without an answer, the way an unreachable address behaves, so connecting to it times out.
class UnansweredPort {
  public:
    // Binds port 0 so the kernel picks a port, listens with a backlog of zero, reads the port back
    // and connects the filler to take the queue. A failure is recorded but construction continues.
    UnansweredPort() {
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot make a loopback port that never answers";
        }
        // Stored even when a step failed, so the test still runs and reports against whatever
        // address results.
        m_address = address;
    }
    ~UnansweredPort() {
        ::close(m_filler);
        ::close(m_listener);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    // Builds an IPv4 loopback address with the port converted to network byte order.
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    [[nodiscard]] sockaddr_in address() const { return m_address; }

  private:
    // Both sockets are created as members, before the constructor body runs and binds the
    // listener.
    int m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in m_address{};
};

TEST(Connect, EachAddressGetsItsOwnBudget) {
    // The resolver's list: first an address that never answers (as an unreachable IPv6 address
    // often does), then one that accepts. The first attempt must not use up the second's time.
    UnansweredPort unanswered;
    std::atomic<bool> accepted{false};
    rfb_test::ScriptedServer server([&](ServerPeer& peer) {
        accepted = true;
        static_cast<void>(peer.wait_closed());
    });
    // Builds a two-entry resolver list by hand. `first` is copied from `second` so both share
    // family, socket type and length, and only the address and link differ.
    sockaddr_in silent = unanswered.address();
    sockaddr_in listening = UnansweredPort::loopback(server.port());
    addrinfo second{};
    second.ai_family = AF_INET;
    second.ai_socktype = SOCK_STREAM;
    second.ai_addr = reinterpret_cast<sockaddr*>(&listening);
    second.ai_addrlen = sizeof listening;
    addrinfo first = second;
    first.ai_addr = reinterpret_cast<sockaddr*>(&silent);
    first.ai_next = &second;

    // Each address gets 300 ms. Success means the silent first attempt did not use up the second's
    // time.
    auto lone = RfbConnection::connect_any(&first, std::chrono::milliseconds(300));
    ASSERT_TRUE(lone.has_value()) << lone.error().message;
    EXPECT_TRUE(test_support::wait_until([&] { return accepted.load(); }));

    // Unlinks the list so only the silent address is tried, confirming it really never answers.
    second.ai_next = nullptr;
    first.ai_next = nullptr;
    const auto timed_out = RfbConnection::connect_any(&first, std::chrono::milliseconds(300));
    ASSERT_FALSE(timed_out.has_value()) << "the port meant to stay silent answered";
    EXPECT_EQ(timed_out.error(), RfbError::timed_out());
}

TEST(Utf8, LossyDecodingReplacesEachInvalidSequence) {
    struct Case {
        const char* in;
        const char* out;
    };
    constexpr Case kCases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xffz", "a\xEF\xBF\xBDz"},
        {"\xE2\x82", "\xEF\xBF\xBD"}, // truncated three-byte sequence: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate: each byte
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.in);
        const std::string_view in(c.in);
        // The bytes are read as unsigned, and their length comes from the terminator, so no case
        // can hold an embedded zero byte.
        EXPECT_EQ(decode_utf8_lossy({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}), c.out);
    }
}

} // namespace
