// The VNC session worker against a scripted server: status rules, update-request pacing, input
// forwarding, hostile messages and the handle's life.

#include <atomic>
#include <gtest/gtest.h>

#include "fixtures/TestSupport.h"
#include "rfb/RfbClientMessages.h"
#include "rfb/RfbError.h"
#include "rfb/ScriptedServer.h"
#include "rfb/VncSession.h"

namespace {

using namespace remote::rfb;
using rfb_test::be16;
using rfb_test::be32;
using rfb_test::Bytes;
using rfb_test::concat;
using rfb_test::ServerPeer;
using support::WorkerStatus;
using Kind = WorkerStatus::Kind;

/// Quick deadlines so failing cases end fast; the pacing values are the product's.
VncTiming test_timing() {
    VncTiming timing;
    timing.stall_limit = std::chrono::seconds(5);
    timing.deadlines = {std::chrono::seconds(5), std::chrono::seconds(5)};
    return timing;
}

VncSession start(std::uint16_t port, const VncTiming& timing = test_timing()) {
    auto session = VncSession::start({"127.0.0.1", port, std::nullopt}, timing);
    if (!session) {
        throw std::runtime_error(session.error());
    }
    return std::move(*session);
}

WorkerStatus wait_for_end(const VncSession& session) {
    test_support::wait_until([&] { return !session.status().is_live(); });
    return session.status();
}

bool wait_connected(const VncSession& session) {
    return test_support::wait_until([&] { return session.status().kind != Kind::Connecting; }) &&
           session.status().kind == Kind::Connected;
}

Bytes raw_update(std::uint16_t x, std::uint16_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return concat({{0, 0}, be16(1), be16(x), be16(y), be16(1), be16(1), be32(0), Bytes{b, g, r, 0}});
}

TEST(VncSession, RefusedConnectionFailsAndClosesInput) {
    auto session = start(test_support::free_loopback_port());
    EXPECT_EQ(wait_for_end(session), WorkerStatus::failed("Connection refused"));
    EXPECT_FALSE(session.take_newer_frame().has_value());
    EXPECT_TRUE(test_support::wait_until([&] { return !session.submit(VncPointer{}).has_value(); }));
    EXPECT_EQ(session.submit(VncPointer{}).error(), kVncInputClosedMessage);
}

TEST(VncSession, EndOfStreamMeansEndedOnlyOnceConnected) {
    struct Case {
        const char* name;
        std::function<void(ServerPeer&)> script;
        WorkerStatus expected;
    };
    const Case kCases[] = {
        {"closed after connecting",
         [](ServerPeer& p) {
             if (rfb_test::serve_handshake(p)) {
                 p.close();
             }
         },
         WorkerStatus::ended()},
        {"closed during security",
         [](ServerPeer& p) {
             p.send("RFB 003.008\n");
             static_cast<void>(p.read(12));
             p.send(Bytes{1});
         },
         WorkerStatus::failed(kEndOfStreamMessage)},
        {"silent during the handshake",
         [](ServerPeer& p) { static_cast<void>(p.wait_closed(std::chrono::seconds(5))); },
         WorkerStatus::failed("Connection timed out")},
        {"stalls in the middle of an update",
         [](ServerPeer& p) {
             if (rfb_test::serve_handshake(p)) {
                 p.send(concat({{0, 0}, be16(1), be16(0)}));
                 static_cast<void>(p.wait_closed(std::chrono::seconds(5)));
             }
         },
         WorkerStatus::failed("Connection timed out")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rfb_test::ScriptedServer server(c.script);
        VncTiming timing = test_timing();
        timing.deadlines.handshake = std::chrono::milliseconds(400);
        timing.stall_limit = std::chrono::milliseconds(400);
        auto session = start(server.port(), timing);
        EXPECT_EQ(wait_for_end(session), c.expected);
    }
}

TEST(VncSession, HostileServerMessagesFailTheSession) {
    struct Case {
        const char* name;
        Bytes after_handshake;
        WorkerStatus expected;
    };
    const Case kCases[] = {
        {"message type 4", {4}, WorkerStatus::failed("unknown server message 4")},
        {"message type 255", {255}, WorkerStatus::failed("unknown server message 255")},
        {"too many rectangles", concat({{0, 0}, be16(4097)}),
         WorkerStatus::failed("RFB update has too many rectangles")},
        {"hextile", concat({{0, 0}, be16(1), be16(0), be16(0), be16(1), be16(1), be32(5)}),
         WorkerStatus::failed("unsupported RFB encoding 5")},
        {"raw larger than the limit",
         concat({{0, 0}, be16(1), be16(0), be16(0), be16(65535), be16(65535), be32(0)}),
         WorkerStatus::failed("RFB raw rectangle is too large")},
        // Skipped messages consume exactly their length; then the server hangs up normally.
        {"bell, colour map, cut text, update",
         concat({{2, 1, 0},
                 be16(0),
                 be16(2),
                 Bytes(12, 9),
                 {3, 0, 0, 0},
                 be32(5),
                 Bytes(5, 'x'),
                 raw_update(0, 0, 1, 2, 3)}),
         WorkerStatus::ended()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rfb_test::ScriptedServer server([&](ServerPeer& peer) {
            if (rfb_test::serve_handshake(peer)) {
                peer.send(c.after_handshake);
                // Give the client time to read everything before the stream ends.
                static_cast<void>(peer.read(10, std::chrono::seconds(2)));
            }
        });
        auto session = start(server.port());
        EXPECT_EQ(wait_for_end(session), c.expected);
    }
}

struct Request {
    Bytes bytes;
    std::chrono::steady_clock::time_point at;
};

TEST(VncSession, PublishesUpdatesAndPacesRequests) {
    std::vector<Request> requests;
    Bytes first_request;
    rfb_test::ScriptedServer server([&](ServerPeer& peer) {
        peer.send("RFB 003.008\n");
        static_cast<void>(peer.read(12));
        peer.send(Bytes{1, 1});
        static_cast<void>(peer.read(1));
        peer.send_u32(0);
        static_cast<void>(peer.read(1));
        peer.send(rfb_test::server_init(640, 480));
        static_cast<void>(peer.read(36));
        first_request = peer.read(10).value_or(Bytes{});
        peer.send(raw_update(5, 6, 200, 100, 50));
        for (int i = 0; i < 4; ++i) {
            auto bytes = peer.read(10, std::chrono::seconds(3));
            if (!bytes) {
                break;
            }
            requests.push_back({*bytes, std::chrono::steady_clock::now()});
        }
    });
    auto session = start(server.port());
    ASSERT_TRUE(wait_connected(session));
    std::optional<remote::rfb::RfbFramebuffer> frame;
    ASSERT_TRUE(test_support::wait_until([&] {
        if (auto f = session.take_newer_frame()) {
            frame = f;
        }
        return frame && frame->generation() == 1;
    }));
    EXPECT_EQ(frame->read_pixel(5, 6), (std::array<std::uint8_t, 4>{200, 100, 50, 255}));
    EXPECT_EQ(session.frame_size(), (std::pair<std::uint16_t, std::uint16_t>{640, 480}));
    server.join();

    const auto full_incremental = encode_update_request(true, 640, 480);
    const auto non_incremental = encode_update_request(false, 640, 480);
    EXPECT_EQ(first_request, Bytes(non_incremental.begin(), non_incremental.end()));
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) {
        EXPECT_TRUE(std::equal(request.bytes.begin(), request.bytes.end(), full_incremental.begin()));
    }
    // The first follows the update at once; the others come after about 500 ms of silence each.
    for (std::size_t i = 2; i < requests.size(); ++i) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].at - requests[i - 1].at);
        SCOPED_TRACE(gap.count());
        EXPECT_GE(gap.count(), 450);
        EXPECT_LE(gap.count(), 1500);
    }
}

TEST(VncSession, ForwardsQueuedInputInOrder) {
    Bytes received;
    rfb_test::ScriptedServer server([&](ServerPeer& peer) {
        if (rfb_test::serve_handshake(peer)) {
            received = peer.read(10 * 6 + 2 * 8).value_or(Bytes{});
        }
    });
    VncTiming timing = test_timing();
    timing.request_interval = std::chrono::seconds(60); // no paced request in between
    auto session = start(server.port(), timing);
    ASSERT_TRUE(wait_connected(session));
    Bytes expected;
    for (std::uint16_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(session.submit(VncPointer{1, i, static_cast<std::uint16_t>(i * 2)}).has_value());
        const auto bytes = encode_pointer_event(1, i, static_cast<std::uint16_t>(i * 2));
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    ASSERT_TRUE(session.submit_key_press(0x61).has_value());
    for (const bool down : {true, false}) {
        const auto bytes = encode_key_event(down, 0x61);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    server.join();
    EXPECT_EQ(received, expected);
}

TEST(VncSession, FullQueueRefusesWithoutBlocking) {
    std::atomic<bool> accepted{false};
    rfb_test::ScriptedServer server([&](ServerPeer& peer) {
        accepted = true;
        static_cast<void>(peer.wait_closed(std::chrono::seconds(20)));
    });
    VncTiming timing = test_timing();
    timing.deadlines.handshake = std::chrono::seconds(60);
    auto session = start(server.port(), timing);
    ASSERT_TRUE(test_support::wait_until([&] { return accepted.load(); }));
    // The worker does not read the queue during the handshake, so it fills up.
    for (std::size_t i = 0; i < kVncInputQueueCapacity; ++i) {
        ASSERT_TRUE(session.submit(VncPointer{}).has_value()) << i;
    }
    const auto refused = session.submit(VncPointer{});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kVncInputBusyMessage);
    EXPECT_EQ(session.submit_key_press(0x61).error(), kVncInputBusyMessage);
}

TEST(VncSession, DroppingTheHandleClosesTheConnectionQuietly) {
    std::optional<std::chrono::steady_clock::time_point> closed_at;
    rfb_test::ScriptedServer server([&](ServerPeer& peer) {
        if (rfb_test::serve_handshake(peer) && peer.wait_closed(std::chrono::seconds(5))) {
            closed_at = std::chrono::steady_clock::now();
        }
    });
    std::optional<VncSession> session = start(server.port());
    ASSERT_TRUE(wait_connected(*session));
    const auto status = session->status_cell();
    const auto dropped_at = std::chrono::steady_clock::now();
    session.reset();
    server.join();
    ASSERT_TRUE(closed_at.has_value());
    EXPECT_LT(*closed_at - dropped_at, std::chrono::milliseconds(1000));
    EXPECT_EQ(status.get(), WorkerStatus::connected());
}

TEST(VncSession, DroppingTheHandleStopsTheWorkerInEveryState) {
    // Each script tells the test when the worker is where the case wants it, then keeps the
    // worker waiting far longer than any stop may take: a stall limit that restarts with every
    // byte, or a handshake deadline longer than the script's patience.
    constexpr auto kGap = std::chrono::milliseconds(20);
    const Bytes kTrickle(1000, 0x55); // 20 s of trickling, the failure limit of each case
    struct Case {
        const char* name;
        std::function<bool(ServerPeer&, std::atomic<bool>&)> script;
    };
    const Case kCases[] = {
        {"silent before the version",
         [&](ServerPeer& p, std::atomic<bool>& waiting) {
             waiting = true;
             return p.wait_closed(std::chrono::seconds(20));
         }},
        {"trickling the desktop name",
         [&](ServerPeer& p, std::atomic<bool>& waiting) {
             p.send("RFB 003.008\n");
             static_cast<void>(p.read(12));
             p.send(Bytes{1, 1});
             static_cast<void>(p.read(1));
             p.send_u32(0);
             static_cast<void>(p.read(1));
             Bytes init = rfb_test::server_init(64, 48, "");
             init.resize(init.size() - 4);
             p.send(concat({init, be32(static_cast<std::uint32_t>(kTrickle.size()))}));
             waiting = true;
             return p.trickle_until_closed(kTrickle, kGap);
         }},
        {"trickling an update",
         [&](ServerPeer& p, std::atomic<bool>& waiting) {
             if (!rfb_test::serve_handshake(p)) {
                 return false;
             }
             p.send(concat({{0, 0}, be16(1), be16(0), be16(0), be16(25), be16(10), be32(0)}));
             waiting = true;
             return p.trickle_until_closed(kTrickle, kGap);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> waiting{false};
        std::atomic<bool> dropped{false};
        std::atomic<bool> closed_after_drop{false};
        rfb_test::ScriptedServer server([&](ServerPeer& peer) {
            const bool closed = c.script(peer, waiting);
            closed_after_drop = closed && dropped;
        });
        VncTiming timing = test_timing();
        timing.deadlines.handshake = std::chrono::seconds(60);
        timing.stall_limit = std::chrono::seconds(60);
        std::optional<VncSession> session = start(server.port(), timing);
        const auto status = session->status_cell();
        ASSERT_TRUE(test_support::wait_until([&] { return waiting.load(); }));
        const auto before = status.get();
        dropped = true;
        session.reset();
        server.join();
        EXPECT_TRUE(closed_after_drop) << "the worker kept the connection after its handle was dropped";
        EXPECT_EQ(status.get(), before);
    }
}

} // namespace
