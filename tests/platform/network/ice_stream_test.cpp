#include "platform/network/IceStream.h"

#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/link/ClientConnection.h"
#include "platform/link/Handshake.h"
#include "platform/link/HostConnection.h"

namespace {

using namespace std::chrono_literals;
using pemu_endpoint::Identity;
using pemu_network::IceStream;

// Each caller gets a fresh signal, so a request on one never ends a wait that holds another.
std::shared_ptr<pemu_link::StopSignal> new_stop() {
    auto stop = pemu_link::StopSignal::create();
    EXPECT_TRUE(stop);
    return *stop;
}

/// Two agents that meet on loopback host candidates, as two machines on one network would.
struct LoopbackPair {
    // Both agents and both connects in the pair share this one signal.
    std::shared_ptr<pemu_link::StopSignal> stop = new_stop();
    std::unique_ptr<IceStream> offerer;
    std::unique_ptr<IceStream> answerer;
    // Filled by connect with each side's end of the stream. Moving one out hands its descriptor to
    // a handshake.
    support::UniqueFd offerer_socket;
    support::UniqueFd answerer_socket;

    // An ASSERT in a void function only returns from that function, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test after a failed step.
    void connect() {
        pemu_network::IceServers servers;
        // Only the loopback address is offered as a candidate, so the pair meets on host
        // candidates alone and takes the direct path the first test expects.
        servers.local_addresses = {"127.0.0.1"};
        auto a = IceStream::create(true, servers, *stop);
        ASSERT_TRUE(a) << a.error();
        auto b = IceStream::create(false, servers, *stop);
        ASSERT_TRUE(b) << b.error();
        offerer = std::move(*a);
        answerer = std::move(*b);
        // The offer must carry ICE credentials as an SDP attribute; the answerer's checks are made
        // against them.
        EXPECT_NE(offerer->local_description().find("a=ice-ufrag"), std::string::npos)
            << offerer->local_description();
        // The two connects run at once, because each side's checks need the other agent taking
        // part at the same time.
        auto answering = std::async(std::launch::async,
                                    [&] { return answerer->connect(offerer->local_description(), *stop); });
        auto offered = offerer->connect(answerer->local_description(), *stop);
        // Collected before any ASSERT can return, so the task has finished with offerer and
        // answerer before a failure leaves this function.
        auto answered = answering.get();
        ASSERT_TRUE(offered) << offered.error();
        ASSERT_TRUE(answered) << answered.error();
        offerer_socket = std::move(*offered);
        answerer_socket = std::move(*answered);
    }
};

TEST(IceStream, CarriesOurTransportsHandshakeAndRecords) {
    LoopbackPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.connect());
    EXPECT_EQ(pair.offerer->path(), pemu_network::IcePath::Direct);

    const Identity window = Identity::generate();
    const Identity host = Identity::generate();
    // One deadline bounds both handshakes, so a stalled side fails within 20 s instead of hanging.
    const auto deadline = pemu_link::detail::Clock::now() + 20s;
    // The host side waits for the window to speak, so it runs on its own task while the window
    // handshake runs on the test thread.
    auto host_side = std::async(std::launch::async, [&] {
        return pemu_link::detail::host_handshake(std::move(pair.answerer_socket), host, new_stop(),
                                                 new_stop(), deadline);
    });
    auto window_channel = pemu_link::detail::window_handshake(std::move(pair.offerer_socket), window,
                                                              host.id(), new_stop(), "ice", deadline);
    ASSERT_TRUE(window_channel) << window_channel.error().text;
    auto host_channel = host_side.get();
    ASSERT_TRUE(host_channel) << host_channel.error();
    pemu_link::ClientConnection client(std::move(*window_channel));
    pemu_link::HostConnection server(std::move(*host_channel));
    // The host learns the window's id through the handshake, which shows the keys crossed the ICE
    // stream intact.
    EXPECT_EQ(server.peer(), window.id());

    // Frames of megabytes cross in many pseudo-TCP segments, more than the local socket holds,
    // sent before the window reads any: the stream must wait for the reader and go on.
    constexpr int kFrames = 3;
    // 2 MiB per frame, and three frames are queued before the client reads any.
    std::vector<std::uint8_t> picture(2 * 1024 * 1024);
    // The pattern varies byte by byte, so a dropped, repeated or reordered segment shows in the
    // comparison: byte 0 is 3, byte 1 is 10, byte 36 is 255 and byte 37 wraps to 6.
    for (std::size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // Sent before any frame, so the client's first receive must yield Connected.
    ASSERT_TRUE(server.send(pemu_link::host::Connected{640, 480}));
    // Sending runs on its own task because a send can wait once the stream's buffers fill, and
    // only the client's reads on the test thread drain them.
    auto sending = std::async(std::launch::async, [&] {
        for (int i = 0; i < kFrames; ++i) {
            if (!server.send(pemu_link::host::Frame{picture})) {
                return false;
            }
        }
        return true;
    });
    auto connected = client.receive(20s);
    // The outer value is false on an error and the inner one is empty on a timeout, so both are
    // checked and the message says which happened.
    ASSERT_TRUE(connected && *connected) << (connected ? "timed out" : connected.error());
    EXPECT_EQ(std::get<pemu_link::host::Connected>(**connected), (pemu_link::host::Connected{640, 480}));
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        // 60 s per frame leaves room for 2 MiB to cross in many pseudo-TCP segments.
        auto frame = client.receive(60s);
        ASSERT_TRUE(frame && *frame) << (frame ? "timed out" : frame.error());
        EXPECT_EQ(std::get<pemu_link::host::Frame>(**frame).bytes, picture);
    }
    // The sender's result is read only after the client has drained every frame.
    EXPECT_TRUE(sending.get());
    // A message in the other direction shows the stream still carries both ways after the bulk
    // transfer.
    ASSERT_TRUE(client.send(pemu_link::client::KeyFrameRequest{}));
    auto request = server.receive(20s);
    ASSERT_TRUE(request && *request) << (request ? "timed out" : request.error());
    EXPECT_TRUE(std::holds_alternative<pemu_link::client::KeyFrameRequest>(**request));
    // The offerer must count more bytes than one picture, since three pictures plus framing
    // crossed it.
    EXPECT_GT(pair.offerer->bytes_carried(), picture.size());
}

TEST(IceStream, EndingOneSideEndsTheOthersStream) {
    LoopbackPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.connect());
    // The socket is closed before its agent is destroyed, so the stream ends from the offerer's
    // side alone.
    pair.offerer_socket.reset();
    pair.offerer.reset();
    // The far side's socket reads end of file once its agent learns the stream is gone; it
    // must never hang, so the read is bounded by poll and the loop by a deadline.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::uint8_t byte = 0;
    // Stays -1 if the deadline passes with nothing readable, so the expectation below fails rather
    // than passing on a timeout.
    ssize_t got = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{pair.answerer_socket.get(), POLLIN, 0};
        // Each poll waits at most 100 ms, so the deadline is checked often.
        if (::poll(&ready, 1, 100) == 1) {
            got = ::recv(pair.answerer_socket.get(), &byte, 1, 0);
            break;
        }
    }
    // A return of 0 from recv is end of file. A byte or an error fails here.
    EXPECT_EQ(got, 0);
}

TEST(IceStream, AnUnusableDescriptionIsRefused) {
    auto stop = new_stop();
    pemu_network::IceServers servers;
    servers.local_addresses = {"127.0.0.1"};
    auto stream = IceStream::create(true, servers, *stop);
    ASSERT_TRUE(stream) << stream.error();
    // Text that is not a session description must fail at connect, with "unusable" in the error.
    auto connected = (*stream)->connect("not a description", *stop);
    ASSERT_FALSE(connected);
    EXPECT_NE(connected.error().find("unusable"), std::string::npos) << connected.error();
}

TEST(IceStream, ConnectingIsCutShortByStop) {
    auto stop = new_stop();
    pemu_network::IceServers servers;
    servers.local_addresses = {"127.0.0.1"};
    pemu_network::IceLimits limits;
    limits.connect = std::chrono::hours(1); // only the stop can end this in time
    auto a = IceStream::create(true, servers, *stop, limits);
    ASSERT_TRUE(a) << a.error();
    auto b = IceStream::create(false, servers, *stop, limits);
    ASSERT_TRUE(b) << b.error();
    // The peer never answers the checks: its agent was given nothing to check against.
    std::thread stopper([&] { stop->request(); });
    // b never connects, so a's checks go unanswered and only the stop or the hour limit can end
    // this.
    auto connected = (*a)->connect((*b)->local_description(), *stop);
    stopper.join();
    EXPECT_FALSE(connected);
}

} // namespace
