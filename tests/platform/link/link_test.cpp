#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RecordProxy.h"
#include "fixtures/TestSupport.h"
#include "platform/endpoint/Identity.h"
#include "platform/link/ClientConnection.h"
#include "platform/link/Listener.h"
#include "platform/link/SecureChannel.h"

namespace {

using namespace pemu_link;
using link_test::Record;
using link_test::RecordProxy;
using link_test::RecordRewrite;
using pemu_endpoint::EndpointId;
using pemu_endpoint::Identity;
using pemu_ui::relay::DeviceInput;

// Failure limits only: every wait ends as soon as what it waits for happens.
constexpr auto kPatience = std::chrono::seconds(30);
// What a wait that a stop or a wake must cut short is allowed otherwise: longer than the test's
// patience, so a wait that is not interrupted fails the test instead of passing late.
constexpr auto kLongerThanPatience = 2 * kPatience;

std::shared_ptr<const Identity> identity_from(std::uint8_t byte) {
    EndpointId::Bytes seed{};
    seed.fill(byte);
    return std::make_shared<const Identity>(Identity::from_seed(seed));
}

std::shared_ptr<StopSignal> new_stop() {
    return *StopSignal::create();
}

// Whether `thread` sleeps in poll, from its syscall file: the transport's every wait is a poll.
bool sleeps_in_poll(pid_t thread) {
    const std::string call =
        test_support::read_file("/proc/self/task/" + std::to_string(thread) + "/syscall").value_or("");
    if (call.empty() || std::isdigit(static_cast<unsigned char>(call.front())) == 0) {
        return false;
    }
    const long number = std::stol(call);
    return number == SYS_poll || number == SYS_ppoll;
}

// A call running on a thread of its own, with that thread's id for watching it.
template <class Result> struct Aside {
    std::future<Result> result;
    std::shared_ptr<std::atomic<pid_t>> thread = std::make_shared<std::atomic<pid_t>>(0);
};

template <class Call> auto run_aside(Call call) {
    Aside<decltype(call())> aside;
    aside.result = std::async(std::launch::async, [thread = aside.thread, call = std::move(call)]() mutable {
        thread->store(::gettid());
        return call();
    });
    return aside;
}

// Returns once the call sleeps in poll, so that what the test does next interrupts a wait in
// progress rather than one not yet begun; fails the test when the call ended first.
template <class Result> void expect_sleeping(Aside<Result>& aside) {
    auto ended = [&] { return aside.result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    const bool asleep = test_support::wait_until(
        [&] {
            const pid_t id = aside.thread->load();
            return ended() || (id != 0 && sleeps_in_poll(id));
        },
        kPatience);
    EXPECT_TRUE(asleep) << "the wait never began";
    EXPECT_FALSE(ended()) << "the wait ended before anything interrupted it";
}

// Runs `wait` aside and returns once it is waiting.
template <class Wait> auto start_waiting(Wait wait) {
    auto aside = run_aside(std::move(wait));
    expect_sleeping(aside);
    return std::move(aside.result);
}

// A host listening on loopback whose accept runs on a thread of its own.
class HostFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        auto listener = Listener::listen(m_host_identity, "127.0.0.1:0");
        ASSERT_TRUE(listener) << listener.error();
        m_listener = std::move(*listener);
        m_accepted = std::async(std::launch::async, [this] { return m_listener->accept(); });
    }
    void TearDown() override {
        m_listener->stop();
        if (m_accepted.valid()) {
            m_accepted.wait();
        }
    }

    tl::expected<std::unique_ptr<ClientConnection>, ConnectFailure>
    connect(const EndpointId& expected, const std::string& address = {}, const ClientLimits& limits = {}) {
        return ClientConnection::connect(*m_window_identity, expected,
                                         address.empty() ? m_listener->local_address() : address, new_stop(),
                                         limits);
    }
    std::unique_ptr<HostConnection> take_host() {
        if (m_accepted.wait_for(kPatience) != std::future_status::ready) {
            ADD_FAILURE() << "the host never accepted";
            return nullptr;
        }
        auto accepted = m_accepted.get();
        if (!accepted) {
            ADD_FAILURE() << accepted.error();
            return nullptr;
        }
        return std::move(*accepted);
    }

    std::shared_ptr<const Identity> m_host_identity = identity_from(0x11);
    std::shared_ptr<const Identity> m_window_identity = identity_from(0x22);
    std::unique_ptr<Listener> m_listener;
    std::future<support::Result<std::unique_ptr<HostConnection>>> m_accepted;
};

// The next message, or nothing (with the reason reported as a failure).
template <class Connection>
auto next_message(Connection& connection) -> std::decay_t<decltype(connection.receive(kPatience).value())> {
    auto received = connection.receive(kPatience);
    if (!received) {
        ADD_FAILURE() << received.error();
        return std::nullopt;
    }
    EXPECT_TRUE(received->has_value()) << "nothing arrived in time";
    return std::move(*received);
}

TEST_F(HostFixture, BothSidesProveTheirIdsAndMessagesFlowBothWays) {
    auto window = connect(m_host_identity->id());
    ASSERT_TRUE(window) << window.error().text;
    auto host = take_host();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->peer(), m_window_identity->id());
    EXPECT_EQ((*window)->peer(), m_host_identity->id());

    const std::vector<host::Message> sent = {
        host::Waiting{},
        host::Connected{64, 48},
        host::Frame{std::vector<std::uint8_t>(kMaxFrameBytes, 0x5a)},
        host::Disconnected{host::Disconnected::Reason::Shutdown, ""},
    };
    // The largest frame takes many writes; the window reads at the same time.
    std::thread sender([&] {
        for (const auto& message : sent) {
            EXPECT_TRUE(host->send(message));
        }
    });
    for (const auto& expected : sent) {
        SCOPED_TRACE(message_name(expected));
        EXPECT_EQ(next_message(**window), std::optional(expected));
    }
    sender.join();

    ASSERT_TRUE((*window)->send(client::Input{DeviceInput::motion(12.5, 7)}));
    ASSERT_TRUE((*window)->send(client::Close{}));
    EXPECT_EQ(next_message(*host),
              std::optional(client::Message{client::Input{DeviceInput::motion(12.5, 7)}}));
    EXPECT_EQ(next_message(*host), std::optional(client::Message{client::Close{}}));
}

TEST_F(HostFixture, AWindowExpectingAnotherIdIsRefusedBeforeAnyMessage) {
    const auto other = identity_from(0x33)->id();
    auto window = connect(other);
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().kind, ConnectFailure::Kind::WrongIdentity);
    EXPECT_EQ(window.error().text,
              "Device at " + m_listener->local_address() + " did not prove the expected identity");
    // The window never proved itself, so the host has no session to stream into.
    ASSERT_EQ(m_accepted.wait_for(kPatience), std::future_status::ready);
    EXPECT_FALSE(m_accepted.get());
}

TEST_F(HostFixture, ReceiveTimesOutWithoutEndingTheSessionAndStopInterruptsIt) {
    auto window = connect(m_host_identity->id());
    ASSERT_TRUE(window) << window.error().text;
    auto host = take_host();
    ASSERT_TRUE(host);
    auto quiet = (*window)->receive(std::chrono::milliseconds(20));
    ASSERT_TRUE(quiet) << quiet.error();
    EXPECT_FALSE(quiet->has_value());
    ASSERT_TRUE(host->send(host::Waiting{}));
    EXPECT_EQ(next_message(**window), std::optional(host::Message{host::Waiting{}}));

    // A receive that would wait longer than the test ends once another thread stops it.
    auto waiting = start_waiting([&] { return host->receive(kLongerThanPatience); });
    host->stop();
    ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(host->send(host::Waiting{}));
    // The window learns the session is over.
    EXPECT_FALSE((*window)->receive(kPatience));
}

TEST_F(HostFixture, WakeEndsAWaitingReceiveEarly) {
    auto window = connect(m_host_identity->id());
    ASSERT_TRUE(window) << window.error().text;
    auto waiting = start_waiting([&] { return (*window)->receive(kLongerThanPatience); });
    (*window)->wake();
    ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
    auto result = waiting.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->has_value());
    // The session goes on.
    auto host = take_host();
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->send(host::Waiting{}));
    EXPECT_EQ(next_message(**window), std::optional(host::Message{host::Waiting{}}));
}

TEST_F(HostFixture, StopInterruptsASendTheHostDoesNotRead) {
    ClientLimits limits;
    limits.send = kLongerThanPatience;
    auto window = connect(m_host_identity->id(), {}, limits);
    ASSERT_TRUE(window) << window.error().text;
    auto host = take_host();
    ASSERT_TRUE(host);
    // The host never reads, so sooner or later a send waits for room.
    auto sending = run_aside([&] {
        support::Result<void> sent;
        while ((sent = (*window)->send(client::KeyFrameRequest{}))) {
        }
        return sent;
    });
    expect_sleeping(sending);
    (*window)->stop();
    ASSERT_EQ(sending.result.wait_for(kPatience), std::future_status::ready);
    auto sent = sending.result.get();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "the session was stopped");
}

TEST(LinkListener, StopInterruptsAWaitingAccept) {
    auto listener = Listener::listen(identity_from(0x11), "127.0.0.1:0");
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_NE((*listener)->port(), 0);
    // Accepting has no time limit of its own: only the stop can end this wait.
    auto accepted = start_waiting([&] { return (*listener)->accept(); });
    (*listener)->stop();
    if (accepted.wait_for(kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "the stop did not end the accept";
        // A window that connects and leaves at once ends it, so the test reports instead of hanging.
        static_cast<void>(ClientConnection::connect(*identity_from(0x22), identity_from(0x11)->id(),
                                                    (*listener)->local_address(), new_stop()));
    }
    EXPECT_FALSE(accepted.get());
    EXPECT_TRUE((*listener)->stopped());
}

TEST(LinkListener, StopInterruptsAConnectInProgress) {
    // A peer that accepts TCP but never answers the handshake.
    auto listener = test_support::listen_on_loopback();
    ASSERT_TRUE(listener) << listener.error();
    support::UniqueFd owned(listener->fd);
    auto stop = new_stop();
    ClientLimits limits;
    limits.handshake = kLongerThanPatience;
    auto attempt = run_aside([&] {
        return ClientConnection::connect(*identity_from(0x22), identity_from(0x11)->id(),
                                         "127.0.0.1:" + std::to_string(listener->port), stop, limits);
    });
    // Once the peer holds the window's whole opening, the window's next wait is for the answer.
    pollfd incoming{owned.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&incoming, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1);
    support::UniqueFd peer(::accept4(owned.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(peer);
    const timeval patience{kPatience.count(), 0};
    ASSERT_EQ(::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
    std::uint8_t opening[40];
    ASSERT_EQ(::recv(peer.get(), opening, sizeof opening, MSG_WAITALL), static_cast<ssize_t>(sizeof opening));

    expect_sleeping(attempt);

    stop->request();
    ASSERT_EQ(attempt.result.wait_for(kPatience), std::future_status::ready);
    auto result = attempt.result.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ConnectFailure::Kind::Stopped);
}

TEST(LinkListener, UnreachableAndMalformedAddressesFailWithTheirKind) {
    test_support::ClosedPort closed;
    auto refused = ClientConnection::connect(*identity_from(0x22), identity_from(0x11)->id(),
                                             "127.0.0.1:" + std::to_string(closed.port()), new_stop());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ConnectFailure::Kind::Unreachable);
    for (const char* address : {"127.0.0.1", "127.0.0.1:99999", ":5000", "[::1:5000", "a:b:c"}) {
        SCOPED_TRACE(address);
        auto bad =
            ClientConnection::connect(*identity_from(0x22), identity_from(0x11)->id(), address, new_stop());
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind, ConnectFailure::Kind::Unreachable);
    }
}

// The host's records pass through a proxy that attacks them; the window must end the session
// with an error at the attacked record and never deliver anything from it or after it.
TEST_F(HostFixture, AttackedRecordsEndTheSessionAtTheAttack) {
    using Bytes = std::vector<std::uint8_t>;
    auto append = [](Bytes& out, const Record& record) { link_test::pass_records(0, record, out); };
    struct Case {
        const char* name;
        RecordRewrite rewrite;
        std::size_t delivered; ///< messages the window receives before the error
        const char* error;     ///< part of the error text
    };
    const Case cases[] = {
        {"a flipped ciphertext byte",
         [&](std::size_t index, Record record, Bytes& out) {
             if (index == 1) {
                 record.body[record.body.size() / 2] ^= 0x01;
             }
             append(out, record);
             return true;
         },
         1, "failed authentication"},
        {"a changed length",
         [&](std::size_t index, Record record, Bytes& out) {
             if (index == 1) {
                 record.header[3] ^= 0x01;
                 record.body.resize(record.body.size() ^ 0x01);
             }
             append(out, record);
             return true;
         },
         1, "failed authentication"},
        {"a replayed record",
         [&](std::size_t index, Record record, Bytes& out) {
             append(out, record);
             if (index == 0) {
                 append(out, record);
             }
             return true;
         },
         1, "failed authentication"},
        {"two records swapped",
         [&, held = std::optional<Record>()](std::size_t index, Record record, Bytes& out) mutable {
             if (index == 1) {
                 held = std::move(record);
                 return true;
             }
             append(out, record);
             if (held) {
                 append(out, *held);
             }
             return true;
         },
         1, "failed authentication"},
        {"a stream cut inside a record",
         [&](std::size_t index, Record record, Bytes& out) {
             if (index == 1) {
                 record.body.resize(record.body.size() / 2);
             }
             append(out, record);
             return index < 1;
         },
         1, "ended in the middle of a message"},
        {"a length beyond the limit",
         [&](std::size_t index, Record record, Bytes& out) {
             if (index == 1) {
                 // Only the header goes out: a window that believed it would wait for 4 GiB.
                 out = {0xff, 0xff, 0xff, 0xff};
                 return true;
             }
             append(out, record);
             return true;
         },
         1, "beyond the limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!m_accepted.valid()) {
            m_accepted = std::async(std::launch::async, [this] { return m_listener->accept(); });
        }
        RecordProxy proxy(m_listener->port(), c.rewrite);
        auto window = connect(m_host_identity->id(), proxy.address());
        ASSERT_TRUE(window) << window.error().text;
        auto host = take_host();
        ASSERT_TRUE(host);
        // The proxy may already have cut the connection for a later send; only the window's
        // view matters here.
        static_cast<void>(host->send(host::Waiting{}));
        static_cast<void>(host->send(host::Connected{64, 48}));
        static_cast<void>(host->send(host::Frame{{0, 0, 0, 1, 0x65}}));
        std::size_t delivered = 0;
        support::Result<std::optional<host::Message>> received;
        while ((received = (*window)->receive(kPatience)) && received->has_value()) {
            ++delivered;
        }
        ASSERT_FALSE(received) << "nothing arrived within the failure limit";
        EXPECT_NE(received.error().find(c.error), std::string::npos) << received.error();
        EXPECT_EQ(delivered, c.delivered);
    }
}

// The host reads what a window sends, and a window may be hostile: the host must refuse an
// attacked record, and must refuse a length beyond any window message at its header, before
// allocating or waiting for the announced bytes.
TEST_F(HostFixture, AttackedWindowRecordsEndTheHostsSession) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        RecordRewrite rewrite;
        const char* error;
    };
    // Record 0 is the window's proof of identity; record 1 its first message.
    const Case cases[] = {
        {"a flipped ciphertext byte",
         [](std::size_t index, Record record, Bytes& out) {
             if (index == 1) {
                 record.body.back() ^= 0x80;
             }
             return link_test::pass_records(index, std::move(record), out);
         },
         "failed authentication"},
        {"a length beyond the limit",
         [](std::size_t index, Record record, Bytes& out) {
             if (index == 1) {
                 out = {0x00, 0x80, 0x00, 0x00};
                 return true;
             }
             return link_test::pass_records(index, std::move(record), out);
         },
         "beyond the limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!m_accepted.valid()) {
            m_accepted = std::async(std::launch::async, [this] { return m_listener->accept(); });
        }
        RecordProxy proxy(m_listener->port(), link_test::pass_records, c.rewrite);
        auto window = connect(m_host_identity->id(), proxy.address());
        ASSERT_TRUE(window) << window.error().text;
        auto host = take_host();
        ASSERT_TRUE(host);
        ASSERT_TRUE((*window)->send(client::KeyFrameRequest{}));
        auto received = host->receive(kPatience);
        ASSERT_FALSE(received) << "the host took the attacked record";
        EXPECT_NE(received.error().find(c.error), std::string::npos) << received.error();
    }
}

} // namespace
