#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <sys/eventfd.h>

#include <atomic>
#include <future>

#include "fixtures/TestSupport.h"
#include "host/ConsentGate.h"
#include "support/UniqueFd.h"

namespace remote::host {
namespace {

using pemu_endpoint::EndpointId;
using support::UniqueFd;

EndpointId id_from(std::uint8_t seed) {
    EndpointId::Bytes bytes{};
    bytes.fill(seed);
    return EndpointId::from_secret_seed(bytes);
}

AllowList list_with(const test_support::TempDir& dir, const std::vector<EndpointId>& ids) {
    auto list = AllowList::load(dir.file("allowed-peers"));
    EXPECT_TRUE(list.has_value());
    EXPECT_TRUE(list->add_and_save(ids).has_value());
    return std::move(*list);
}

/// A real terminal: the gate reads and writes the slave side, the test plays the user on the
/// master side.
struct Pty {
    UniqueFd master;
    UniqueFd slave;

    Pty() {
        int m = -1;
        int s = -1;
        termios raw{};
        cfmakeraw(&raw);
        raw.c_lflag |= ICANON; // line input, like a user's terminal, but no echo
        if (::openpty(&m, &s, nullptr, &raw, nullptr) == 0) {
            master = UniqueFd(m);
            slave = UniqueFd(s);
        }
    }

    /// Reads what the gate wrote until `text` shows or the patience runs out.
    bool wait_for(const std::string& text) {
        std::string seen;
        return test_support::wait_until([&] {
            pollfd entry{master.get(), POLLIN, 0};
            char buffer[512];
            while (::poll(&entry, 1, 0) > 0) {
                const ssize_t got = ::read(master.get(), buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                seen.append(buffer, static_cast<std::size_t>(got));
            }
            return seen.find(text) != std::string::npos;
        });
    }

    void type(const std::string& text) { ASSERT_EQ(::write(master.get(), text.data(), text.size()), static_cast<ssize_t>(text.size())); }
};

TEST(ConsentGate, AsksOnTheTerminalAndTakesOnlyAYes) {
    struct Case {
        const char* typed;
        bool admitted;
    };
    constexpr Case kCases[] = {{"y\n", true}, {"yes\n", true}, {"Y\n", true}, {"n\n", false},
                               {"\n", false}, {"yess\n", false}, {" y\n", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.typed);
        test_support::TempDir dir;
        Pty pty;
        ASSERT_TRUE(pty.master);
        ConsentGate gate(list_with(dir, {}), {pty.slave.get(), pty.slave.get(), std::chrono::seconds(60)});
        const EndpointId peer = id_from(9);
        // Typed before the question: not an answer to it.
        pty.type("y\n");
        auto admitted = std::async(std::launch::async, [&] { return gate.admit(peer); });
        ASSERT_TRUE(pty.wait_for(ConsentGate::question(peer)));
        pty.type(c.typed);
        EXPECT_EQ(admitted.get(), c.admitted);
    }
}

TEST(ConsentGate, QuestionNamesThePeer) {
    const EndpointId peer = id_from(3);
    EXPECT_EQ(ConsentGate::question(peer),
              "Allow device " + peer.to_string() + " to see and control this screen? [y/N]");
}

TEST(ConsentGate, PinnedPeersPassAndUnknownOnesAreRefusedWithoutATerminal) {
    test_support::TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    ASSERT_EQ(::write(write_end.get(), "y\n", 2), 2);
    ConsentGate gate(list_with(dir, {id_from(1)}), {read_end.get(), write_end.get(), std::chrono::seconds(60)});
    EXPECT_TRUE(gate.admit(id_from(1)));
    EXPECT_FALSE(gate.admit(id_from(2)));
    // Nothing was asked: the pipe holds only what the test wrote.
    char buffer[8] = {};
    EXPECT_EQ(::read(read_end.get(), buffer, sizeof buffer), 2);
}

TEST(ConsentGate, NoAnswerInTimeAndAClosedTerminalAreRefusals) {
    test_support::TempDir dir;
    {
        Pty pty;
        ConsentGate gate(list_with(dir, {}), {pty.slave.get(), pty.slave.get(), std::chrono::milliseconds(50)});
        EXPECT_FALSE(gate.admit(id_from(7)));
    }
    Pty pty;
    ConsentGate gate(list_with(dir, {}), {pty.slave.get(), pty.slave.get(), std::chrono::seconds(60)});
    auto admitted = std::async(std::launch::async, [&] { return gate.admit(id_from(7)); });
    ASSERT_TRUE(pty.wait_for("[y/N]"));
    pty.master.reset(); // the user's terminal went away
    EXPECT_FALSE(admitted.get());
}

TEST(ConsentGate, APeerThatLeavesEndsTheQuestionAsANo) {
    test_support::TempDir dir;
    Pty pty;
    ASSERT_TRUE(pty.master);
    ConsentGate gate(list_with(dir, {}), {pty.slave.get(), pty.slave.get(), std::chrono::seconds(60)});
    UniqueFd peer_news(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(peer_news);
    std::atomic<bool> peer_there{true};
    std::atomic<int> looks{0};
    const ConsentGate::PeerWatch watch{peer_news.get(), [&] {
                                           std::uint64_t count = 0;
                                           static_cast<void>(::read(peer_news.get(), &count, sizeof count));
                                           ++looks;
                                           return peer_there.load();
                                       }};
    auto admitted = std::async(std::launch::async, [&] { return gate.admit(id_from(5), watch); });
    ASSERT_TRUE(pty.wait_for("[y/N]"));
    const std::uint64_t one = 1;
    // News from a peer that is still there (input it sent early) does not end the question...
    ASSERT_EQ(::write(peer_news.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    ASSERT_TRUE(test_support::wait_until([&] { return looks.load() == 1; }));
    // ...its leaving does, with no answer typed.
    peer_there = false;
    ASSERT_EQ(::write(peer_news.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_FALSE(admitted.get());
    EXPECT_EQ(looks.load(), 2);
}

} // namespace
} // namespace remote::host
