// The VNC session worker against a scripted server: status rules, update-request pacing, input
// forwarding, hostile messages and the handle's life.

#include <atomic>
#include <future>
#include <gtest/gtest.h>

#include "fixtures/TestSupport.h"
#include "fixtures/WakeCounter.h"
#include "rfb/EncodedData.h"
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

/// Limits that only end a broken case (no loaded machine reaches them); the pacing values are
/// the product's. Cases about a time-out set their own short limit.
VncTiming test_timing() {
    VncTiming timing;
    timing.stall_limit = std::chrono::seconds(30);
    timing.deadlines = {std::chrono::seconds(30), std::chrono::seconds(30)};
    return timing;
}

VncSession start(std::uint16_t port, const VncTiming& timing = test_timing()) {
    auto session = VncSession::start({"127.0.0.1", port, std::nullopt, {}, {}}, timing);
    if (!session) {
        throw std::runtime_error(session.error());
    }
    return std::move(*session);
}

WorkerStatus wait_for_end(const VncSession& session) {
    test_support::wait_until([&] { return !session.status().is_live(); }, std::chrono::seconds(60));
    return session.status();
}

/// Waits until the session has left Connecting and returns its status, so a caller that expects
/// Connected sees the failure message when it fails instead.
WorkerStatus wait_settled(const VncSession& session) {
    test_support::wait_until([&] { return session.status().kind != Kind::Connecting; },
                             std::chrono::seconds(60));
    return session.status();
}

Bytes raw_update(std::uint16_t x, std::uint16_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return concat({{0, 0}, be16(1), be16(x), be16(y), be16(1), be16(1), be32(0), Bytes{b, g, r, 0}});
}

TEST(VncSession, RefusedConnectionFailsAndClosesInput) {
    const test_support::ClosedPort closed;
    auto session = start(closed.port());
    EXPECT_EQ(wait_for_end(session), WorkerStatus::failed("Connection refused"));
    EXPECT_FALSE(session.take_newer_frame().has_value());
    EXPECT_TRUE(test_support::wait_until([&] { return !session.submit(VncPointer{}).has_value(); }));
    EXPECT_EQ(session.submit(VncPointer{}).error(), kVncInputClosedMessage);
}

TEST(VncSession, EndOfStreamMeansEndedOnlyOnceConnected) {
    // Only the cases about a time-out get a short limit; the others get limits no loaded machine
    // reaches, so the outcome never depends on scheduling.
    struct Case {
        const char* name;
        std::function<void(ServerPeer&)> script;
        std::chrono::milliseconds handshake_limit;
        std::chrono::milliseconds stall_limit;
        WorkerStatus expected;
    };
    constexpr auto kShort = std::chrono::milliseconds(400);
    constexpr auto kLong = std::chrono::milliseconds(60'000);
    const Case kCases[] = {
        {"closed after connecting",
         [](ServerPeer& p) {
             if (rfb_test::serve_handshake(p)) {
                 static_cast<void>(p.finish());
             }
         },
         kLong, kLong, WorkerStatus::ended()},
        {"closed during security",
         [](ServerPeer& p) {
             p.send("RFB 003.008\n");
             static_cast<void>(p.read(12));
             p.send(Bytes{1});
             static_cast<void>(p.finish());
         },
         kLong, kLong, WorkerStatus::failed(kEndOfStreamMessage)},
        {"silent during the handshake",
         [](ServerPeer& p) { static_cast<void>(p.wait_closed(std::chrono::seconds(20))); }, kShort, kLong,
         WorkerStatus::failed("Connection timed out")},
        {"stalls in the middle of an update",
         [](ServerPeer& p) {
             if (rfb_test::serve_handshake(p)) {
                 p.send(concat({{0, 0}, be16(1), be16(0)}));
                 static_cast<void>(p.wait_closed(std::chrono::seconds(20)));
             }
         },
         kLong, kShort, WorkerStatus::failed("Connection timed out")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rfb_test::ScriptedServer server(c.script);
        VncTiming timing = test_timing();
        timing.deadlines.handshake = c.handshake_limit;
        timing.stall_limit = c.stall_limit;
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
        {"zlib encoding", concat({{0, 0}, be16(1), be16(0), be16(0), be16(1), be16(1), be32(6)}),
         WorkerStatus::failed("unsupported RFB encoding 6")},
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
                // A client that read everything asks for the next update (or has failed and
                // closed); only then does the stream end.
                static_cast<void>(peer.read(10, std::chrono::seconds(20)));
                static_cast<void>(peer.finish());
            }
        });
        auto session = start(server.port());
        EXPECT_EQ(wait_for_end(session), c.expected);
    }
}

/// A FramebufferUpdate of one rectangle, message type included.
Bytes one_rect(std::uint16_t w, std::uint16_t h, std::int32_t encoding, const Bytes& body) {
    return concat({{0, 0},
                   be16(1),
                   be16(0),
                   be16(0),
                   be16(w),
                   be16(h),
                   be32(static_cast<std::uint32_t>(encoding)),
                   body});
}

TEST(VncSession, HostileEncodedRectanglesFailTheSessionWithAMessage) {
    using rfb_test::compact_length;
    using rfb_test::deflated;
    const Bytes megabyte(1 << 20, 0);
    const Bytes tight_copy_4x4 = deflated(Bytes(48, 7));
    const Bytes jpeg_8x8 = rfb_test::jpeg_picture(8, 8, 3);
    struct Case {
        const char* name;
        Bytes update;
        const char* message; // nullptr: the stream is cut short; the session ends normally
    };
    const Case kCases[] = {
        // Hextile: background 0, one subrectangle at x 3 width 2 in a tile 4 wide.
        {"Hextile subrectangle outside its tile", one_rect(4, 4, 5, {0x0a, 0, 0, 0, 0, 1, 0x30, 0x10}),
         "RFB Hextile subrectangle lies outside its tile"},
        {"Hextile stream cut inside a tile", one_rect(4, 4, 5, {0x01, 1, 2, 3}), nullptr},
        // ZRLE: a 2 x 2 tile with a palette of three colours (2-bit indices) using index 3.
        {"ZRLE palette index out of range",
         one_rect(2, 2, 16,
                  [] {
                      const Bytes z = deflated(concat({{3}, Bytes(9, 0x40), {0x30, 0x00}}));
                      return concat({be32(static_cast<std::uint32_t>(z.size())), z});
                  }()),
         "RFB ZRLE palette index is out of range"},
        {"ZRLE data ends inside a tile",
         one_rect(2, 2, 16,
                  [] {
                      const Bytes z = deflated({0, 1, 2, 3});
                      return concat({be32(static_cast<std::uint32_t>(z.size())), z});
                  }()),
         "RFB ZRLE data ends inside a tile"},
        {"ZRLE zlib bomb",
         one_rect(1, 1, 16,
                  [&] {
                      const Bytes z = deflated(megabyte);
                      return concat({be32(static_cast<std::uint32_t>(z.size())), z});
                  }()),
         "RFB zlib data holds more than its rectangle"},
        {"ZRLE length beyond what the rectangle can need", one_rect(1, 1, 16, be32(0x7fffffff)),
         "RFB ZRLE data is longer than its rectangle can need"},
        {"ZRLE corrupt zlib", one_rect(1, 1, 16, concat({be32(6), {1, 2, 3, 4, 5, 6}})),
         "RFB zlib data is corrupt"},
        // Tight: an explicit palette filter with three colours, then 8 raw index bytes (4 x 2).
        {"Tight palette index out of range",
         one_rect(4, 2, 7, concat({{0x40, 1, 2}, Bytes(9, 0), {0, 1, 2, 5, 0, 0, 0, 0}})),
         "RFB Tight palette index is out of range"},
        {"Tight zlib bomb",
         one_rect(4, 4, 7,
                  [&] {
                      const Bytes z = deflated(megabyte);
                      return concat({{0x00}, compact_length(static_cast<std::uint32_t>(z.size())), z});
                  }()),
         "RFB zlib data holds more than its rectangle"},
        {"Tight zlib data shorter than its rectangle",
         one_rect(4, 5, 7,
                  concat({{0x00},
                          compact_length(static_cast<std::uint32_t>(tight_copy_4x4.size())),
                          tight_copy_4x4})),
         "RFB Tight zlib data is shorter than its rectangle"},
        {"Tight compact length beyond what the rectangle can need",
         one_rect(4, 4, 7, {0x00, 0xff, 0xff, 0xff}),
         "RFB Tight compact length is longer than its rectangle can need"},
        {"Tight JPEG smaller than its rectangle",
         one_rect(16, 16, 7,
                  concat({{0x90}, compact_length(static_cast<std::uint32_t>(jpeg_8x8.size())), jpeg_8x8})),
         "RFB JPEG picture is not the size of its 16x16 rectangle"},
        {"Tight JPEG cut short",
         one_rect(8, 8, 7,
                  [&] {
                      const Bytes cut(jpeg_8x8.begin(),
                                      jpeg_8x8.begin() + static_cast<std::ptrdiff_t>(jpeg_8x8.size() / 2));
                      return concat({{0x90}, compact_length(static_cast<std::uint32_t>(cut.size())), cut});
                  }()),
         "RFB JPEG picture is damaged"},
        {"Tight unknown compression", one_rect(4, 4, 7, {0xa0}),
         "RFB Tight rectangle has unknown compression 10"},
        {"Tight unknown filter", one_rect(4, 4, 7, {0x40, 3}), "RFB Tight rectangle has unknown filter 3"},
        {"Tight stream cut inside the compact length", one_rect(4, 4, 7, {0x00, 0x80}), nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rfb_test::ScriptedServer server([&](ServerPeer& peer) {
            if (rfb_test::serve_handshake(peer)) {
                peer.send(c.update);
                // A client refusing the update closes; one still reading sees the stream end.
                static_cast<void>(c.message != nullptr && peer.wait_closed());
                static_cast<void>(peer.finish());
            }
        });
        auto session = start(server.port());
        EXPECT_EQ(wait_for_end(session), c.message ? WorkerStatus::failed(c.message) : WorkerStatus::ended());
    }
}

TEST(VncSession, PublishesUpdatesAndPacesRequests) {
    using Clock = std::chrono::steady_clock;
    std::vector<Bytes> requests;
    std::vector<Clock::time_point> arrivals;
    Bytes first_request;
    Clock::time_point update_sent;
    rfb_test::ScriptedServer server([&](ServerPeer& peer) {
        peer.send("RFB 003.008\n");
        static_cast<void>(peer.read(12));
        peer.send(Bytes{1, 1});
        static_cast<void>(peer.read(1));
        peer.send_u32(0);
        static_cast<void>(peer.read(1));
        peer.send(rfb_test::server_init(640, 480));
        static_cast<void>(rfb_test::read_setup(peer));
        first_request = peer.read(10).value_or(Bytes{});
        update_sent = Clock::now();
        peer.send(raw_update(5, 6, 200, 100, 50));
        for (int i = 0; i < 4; ++i) {
            auto bytes = peer.read(10, std::chrono::seconds(20));
            if (!bytes) {
                break;
            }
            requests.push_back(*bytes);
            arrivals.push_back(Clock::now());
        }
    });
    auto session = start(server.port());
    ASSERT_EQ(wait_settled(session), WorkerStatus::connected());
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
        EXPECT_EQ(request, Bytes(full_incremental.begin(), full_incremental.end()));
    }
    // The first request answers the update, so it left after the update was sent; each later
    // one waited 500 ms of silence after the one before. Delivery only adds delay, so request k
    // cannot arrive sooner than k times 500 ms after the update was sent, however loaded the
    // machine is. No upper bound: a slow machine may take longer.
    for (std::size_t k = 1; k < arrivals.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(arrivals[k] - update_sent, k * std::chrono::milliseconds(500));
    }
}

// The worker wakes the window for everything it publishes: the test looks at the session only
// after a wake, so a publication without one would leave the wait to run out.
TEST(VncSession, TheWorkerWakesTheWindowForStatusAndPictures) {
    std::promise<void> release;
    rfb_test::ScriptedServer server([released = release.get_future().share()](ServerPeer& peer) {
        if (!rfb_test::serve_handshake(peer)) {
            return;
        }
        peer.send(raw_update(5, 6, 200, 100, 50));
        // The connection stays until the test has seen the picture; ending it ends the session.
        released.wait_for(std::chrono::seconds(60));
        static_cast<void>(peer.finish());
    });
    test_support::WakeCounter woken;
    auto started =
        VncSession::start({"127.0.0.1", server.port(), std::nullopt, {}, {}}, test_timing(), woken.wake());
    ASSERT_TRUE(started.has_value()) << started.error();
    VncSession& session = *started;
    bool connected = false;
    bool ended = false;
    std::optional<RfbFramebuffer> frame;
    const auto observe = [&] {
        connected = connected || session.status() == WorkerStatus::connected();
        ended = !session.status().is_live();
        if (auto taken = session.take_newer_frame()) {
            frame = std::move(taken);
        }
    };
    EXPECT_TRUE(woken.wait_for([&] { return connected; }, observe)) << session.status().message;
    EXPECT_TRUE(woken.wait_for([&] { return frame && frame->generation() == 1; }, observe));
    release.set_value();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->read_pixel(5, 6), (std::array<std::uint8_t, 4>{200, 100, 50, 255}));
    EXPECT_TRUE(woken.wait_for([&] { return ended; }, observe));
    EXPECT_EQ(session.status(), WorkerStatus::ended());
    server.join();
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
    ASSERT_EQ(wait_settled(session), WorkerStatus::connected());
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
    std::atomic<bool> dropped{false};
    std::atomic<bool> closed_after_drop{false};
    rfb_test::ScriptedServer server([&](ServerPeer& peer) {
        if (rfb_test::serve_handshake(peer)) {
            // Paced requests keep coming while the session lives; only a close ends the wait.
            closed_after_drop = peer.wait_closed(std::chrono::seconds(20)) && dropped;
        }
    });
    VncTiming timing = test_timing();
    timing.stall_limit = std::chrono::seconds(60);
    std::optional<VncSession> session = start(server.port(), timing);
    ASSERT_EQ(wait_settled(*session), WorkerStatus::connected());
    const auto status = session->status_cell();
    dropped = true;
    session.reset();
    server.join();
    EXPECT_TRUE(closed_after_drop);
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
        /// A stop is no failure: the status stays where the worker was.
        WorkerStatus expected;
    };
    const Case kCases[] = {
        {"silent before the version",
         [&](ServerPeer& p, std::atomic<bool>& waiting) {
             waiting = true;
             return p.wait_closed(std::chrono::seconds(20));
         },
         WorkerStatus::connecting()},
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
         },
         WorkerStatus::connecting()},
        {"trickling an update",
         [&](ServerPeer& p, std::atomic<bool>& waiting) {
             if (!rfb_test::serve_handshake(p)) {
                 return false;
             }
             p.send(concat({{0, 0}, be16(1), be16(0), be16(0), be16(25), be16(10), be32(0)}));
             waiting = true;
             return p.trickle_until_closed(kTrickle, kGap);
         },
         WorkerStatus::connected()},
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
        dropped = true;
        session.reset();
        server.join();
        EXPECT_TRUE(closed_after_drop) << "the worker kept the connection after its handle was dropped";
        EXPECT_EQ(status.get(), c.expected);
    }
}

} // namespace
