/*
 * Tests meet_through_rendezvous against a RendezvousResponder, with both sides reaching each other
 * through a TestBroker started for each test in a temporary folder. MeetingTest points the plan's
 * rendezvous at that broker and limits ICE to loopback. start_host starts the responder with three
 * callbacks: one decides which window id is answered and counts every time it is asked, one
 * records the ICE path and fulfils a promise with the host's connection, and one logs. Each
 * fixture test calls start_host before meeting, then reads m_asked, m_paths and the promise to see
 * what the host did. The last test needs no broker.
 */
#include "platform/network/Meeting.h"

#include <atomic>
#include <future>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "fixtures/MissingPeer.h"
#include "fixtures/TestBroker.h"
#include "fixtures/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using pemu_endpoint::Identity;
using pemu_network::MeetingPlan;
using pemu_network::RendezvousResponder;

/// Longer than any healthy meeting on loopback, so only a lost one runs into it.
constexpr auto kPatience = 30s;

class MeetingTest : public testing::Test {
  protected:
    void SetUp() override {
        auto broker = test_support::TestBroker::start(m_dir.path());
        if (!broker) {
            REMOTE_MISSING_PEER(broker.error());
        }
        m_broker = std::move(*broker);
        // The broker's host and port are known only once it runs, so the plan is filled here
        // rather than in the field's initializer.
        m_plan.rendezvous.server = {m_broker->host(), m_broker->port()};
        m_plan.ice.local_addresses = {"127.0.0.1"};
    }

    /// Starts the host's responder, answering only `allowed`.
    void start_host(const pemu_endpoint::EndpointId& allowed) {
        // allowed is captured by value, so the predicate keeps it after start_host returns.
        auto responder = RendezvousResponder::start(
            m_host, m_plan,
            [this, allowed](const pemu_endpoint::EndpointId& id) {
                // Counted before deciding, so m_asked records every offer the host was asked
                // about, refused or not. It is atomic because a test may read it while a meeting
                // runs on another thread.
                ++m_asked;
                return id == allowed;
            },
            [this](std::unique_ptr<pemu_link::HostConnection> connection, pemu_network::IcePath path) {
                // Locked because the test thread also reads m_paths. A std::promise takes only one
                // value, so each test expects at most one delivered connection.
                std::lock_guard lock(m_mutex);
                m_paths.push_back(path);
                m_delivered.set_value(std::move(connection));
            },
            [](const std::string& text) { std::fprintf(stderr, "host: %s\n", text.c_str()); });
        // This ASSERT returns only from start_host, which is why callers wrap start_host in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(responder) << responder.error();
        m_responder = std::move(*responder);
    }

    std::shared_ptr<pemu_link::StopSignal> new_stop() {
        auto stop = pemu_link::StopSignal::create();
        EXPECT_TRUE(stop);
        return *stop;
    }

    test_support::TempDir m_dir;
    std::unique_ptr<test_support::TestBroker> m_broker;
    MeetingPlan m_plan;
    // Held through a shared pointer to const because that pointer is what the responder is given,
    // while the tests keep using the same identity's id.
    std::shared_ptr<const Identity> m_host = std::make_shared<const Identity>(Identity::generate());
    Identity m_window = Identity::generate();
    std::atomic<int> m_asked{0};
    std::mutex m_mutex;
    std::vector<pemu_network::IcePath> m_paths;
    // Fulfilled by the delivery callback. Tests wait on its future for at most kPatience.
    std::promise<std::unique_ptr<pemu_link::HostConnection>> m_delivered;
    // Declared last, so it is destroyed first, before the promise, path list, mutex and counter
    // that its callbacks use.
    std::unique_ptr<RendezvousResponder> m_responder;
};

TEST_F(MeetingTest, AnAllowedWindowMeetsTheHostAndTheirSessionRuns) {
    ASSERT_NO_FATAL_FAILURE(start_host(m_window.id()));
    auto met = pemu_network::meet_through_rendezvous(m_window, m_host->id(), m_plan, new_stop());
    ASSERT_TRUE(met) << met.error().text;
    // With only loopback candidates the meeting takes the direct path.
    EXPECT_EQ(met->path, pemu_network::IcePath::Direct);
    auto delivered = m_delivered.get_future();
    ASSERT_EQ(delivered.wait_for(kPatience), std::future_status::ready);
    auto host_side = delivered.get();
    EXPECT_EQ(host_side->peer(), m_window.id());
    // The host reports the window's address as the rendezvous plus the path taken.
    EXPECT_EQ(host_side->peer_address(), "rendezvous (direct)");
    ASSERT_TRUE(host_side->send(pemu_link::host::Connected{800, 600}));
    auto received = met->connection->receive(kPatience);
    ASSERT_TRUE(received && *received) << (received ? "timed out" : received.error());
    EXPECT_EQ(std::get<pemu_link::host::Connected>(**received), (pemu_link::host::Connected{800, 600}));
    // The allowed window was asked about exactly once.
    EXPECT_EQ(m_asked.load(), 1);
}

TEST_F(MeetingTest, AnUnknownWindowHearsNothingAndIsNotAskedAboutTwice) {
    const Identity stranger = Identity::generate();
    ASSERT_NO_FATAL_FAILURE(start_host(m_window.id()));
    m_plan.answer_wait = 2s; // injected: the wait that only a silent device runs into
    // Both attempts by the same stranger must look alike to the window, with no answer within
    // answer_wait. The host asks about the first and must drop the second without asking.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto met = pemu_network::meet_through_rendezvous(stranger, m_host->id(), m_plan, new_stop());
        ASSERT_FALSE(met);
        EXPECT_EQ(met.error().kind, pemu_link::ConnectFailure::Kind::Unreachable);
        EXPECT_NE(met.error().text.find("did not answer"), std::string::npos) << met.error().text;
    }
    // The second offer was dropped on the refusal remembered for that id, unasked.
    EXPECT_EQ(m_asked.load(), 1);
    std::lock_guard lock(m_mutex);
    // No connection was delivered, so no path was recorded.
    EXPECT_TRUE(m_paths.empty());
}

TEST_F(MeetingTest, WaitingForAnAnswerIsCutShortByStop) {
    ASSERT_NO_FATAL_FAILURE(start_host(m_window.id()));
    m_plan.answer_wait = std::chrono::hours(1); // only the stop can end this in time
    const Identity stranger = Identity::generate();
    auto stop = new_stop();
    auto meeting = std::async(std::launch::async, [&] {
        return pemu_network::meet_through_rendezvous(stranger, m_host->id(), m_plan, stop);
    });
    // Asked means the offer arrived and the window is now waiting for an answer.
    ASSERT_TRUE(test_support::wait_until([&] { return m_asked.load() == 1; }, kPatience));
    // A stop while the window waits for an answer must end the meeting as Stopped, not as
    // Unreachable.
    stop->request();
    auto met = meeting.get();
    ASSERT_FALSE(met);
    EXPECT_EQ(met.error().kind, pemu_link::ConnectFailure::Kind::Stopped);
}

TEST(MeetingBroker, ABrokerThatIsDownIsNamed) {
    // A random loopback address with a free port gives a broker address where nothing listens.
    const std::string host = test_support::random_loopback_address();
    auto port = test_support::free_port_on(host, SOCK_STREAM);
    ASSERT_TRUE(port) << port.error();
    MeetingPlan plan;
    plan.rendezvous.server = {host, *port};
    const Identity window = Identity::generate();
    auto stop = pemu_link::StopSignal::create();
    ASSERT_TRUE(stop);
    auto met = pemu_network::meet_through_rendezvous(window, Identity::generate().id(), plan, *stop);
    ASSERT_FALSE(met);
    // An unreachable broker is reported as Unreachable, and the text names the broker.
    EXPECT_EQ(met.error().kind, pemu_link::ConnectFailure::Kind::Unreachable);
    EXPECT_NE(met.error().text.find("cannot reach the rendezvous broker"), std::string::npos)
        << met.error().text;
}

} // namespace
