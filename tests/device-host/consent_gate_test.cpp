/*
 * Tests for ConsentGate, which lets ids on the allow list pass and puts other ids to the operator
 * as a question on a terminal. A pseudo-terminal plays the operator's terminal: the test types
 * answers on the master side while admit runs on another thread through std::async and blocks
 * until it is answered. A pipe plays a run with nobody to ask. Cases cover which answers admit,
 * refusals remembered for the run, rationed questions, and questions ended early by a timeout, a
 * closed terminal, a preempt eventfd or news that the peer left.
 */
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
#include "host/HostSession.h"
#include "support/UniqueFd.h"

namespace remote::host {
namespace {

using pemu_endpoint::EndpointId;
using support::UniqueFd;

// Same seed, same id; different seeds give the distinct peers the cases need.
EndpointId id_from(std::uint8_t seed) {
    EndpointId::Bytes bytes{};
    bytes.fill(seed);
    return EndpointId::from_secret_seed(bytes);
}

// Loads from a file that does not exist yet and saves the ids into it, so later saves by the gate
// land in the file the tests read back.
AllowList list_with(const test_support::TempDir& dir, const std::vector<EndpointId>& ids) {
    auto list = AllowList::load(dir.file("allowed-peers"));
    EXPECT_TRUE(list.has_value());
    EXPECT_TRUE(list->add_and_save(ids).has_value());
    return std::move(*list);
}

/// A real terminal: the gate reads and writes the slave side, the test plays the user on the
/// master side.
struct Pty {
    // The test's side: the gate's output is read here and answers are typed here.
    UniqueFd master;
    // The gate's side, passed to it as both its input and its output descriptor.
    UniqueFd slave;

    Pty() {
        int m = -1;
        int s = -1;
        termios raw{};
        cfmakeraw(&raw);
        // cfmakeraw clears both ECHO and canonical mode; turning ICANON back on makes the gate's
        // reads return whole lines.
        raw.c_lflag |= ICANON; // line input, like a user's terminal, but no echo
        // If openpty fails, both descriptors stay empty, which each test checks through master
        // before use.
        if (::openpty(&m, &s, nullptr, &raw, nullptr) == 0) {
            master = UniqueFd(m);
            slave = UniqueFd(s);
        }
    }

    /// Reads what the gate wrote until `text` shows or the patience runs out.
    bool wait_for(const std::string& text) {
        // Kept across polling rounds, so text that arrives in several reads is still found.
        std::string seen;
        return test_support::wait_until([&] {
            pollfd entry{master.get(), POLLIN, 0};
            char buffer[512];
            // A zero timeout drains only what is already written, so a round never blocks and
            // wait_until keeps control of the timing.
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

    void type(const std::string& text) {
        // A short write would leave the gate a partial line, so it fails the test.
        ASSERT_EQ(::write(master.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
};

TEST(ConsentGate, AsksOnTheTerminalAndTakesOnlyAYesOrAnAlways) {
    struct Case {
        const char* typed;
        bool admitted;
    };
    // Only whole words pass: y, yes, a and always, with Y showing that case is ignored. A leading
    // space, an extra or missing letter and an empty line are refusals.
    constexpr Case kCases[] = {{"y\n", true},      {"yes\n", true},   {"Y\n", true}, {"a\n", true},
                               {"always\n", true}, {"n\n", false},    {"\n", false}, {"yess\n", false},
                               {" y\n", false},    {"alway\n", false}};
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
        // admit with no address asks question(peer, "").
        ASSERT_TRUE(pty.wait_for(ConsentGate::question(peer, "")));
        pty.type(c.typed);
        // The outcome must follow c.typed alone, so the gate has to ignore the line typed before
        // it asked.
        EXPECT_EQ(admitted.get(), c.admitted);
    }
}

TEST(ConsentGate, QuestionNamesThePeersWholeIdInGroupsAndItsAddress) {
    const EndpointId peer = id_from(3);
    const std::string question = ConsentGate::question(peer, "192.0.2.7");
    EXPECT_EQ(question, "Allow device " + peer.to_grouped_string() +
                            " at 192.0.2.7 to see and control this screen? [y]es once, [a]lways, [N]o");
    // The whole id, every digit in groups of four: a short fingerprint could be matched by a
    // generated key.
    EXPECT_EQ(peer.to_grouped_string().size(), 64U + 15U);
}

TEST(ConsentGate, AlwaysAddsThePeerToTheAllowList) {
    test_support::TempDir dir;
    Pty pty;
    ASSERT_TRUE(pty.master);
    ConsentGate gate(list_with(dir, {}), {pty.slave.get(), pty.slave.get(), std::chrono::seconds(60)});
    const EndpointId peer = id_from(11);
    auto admitted = std::async(std::launch::async, [&] { return gate.admit(peer, "192.0.2.1", {}); });
    ASSERT_TRUE(pty.wait_for("[N]o"));
    pty.type("a\n");
    EXPECT_TRUE(admitted.get());
    EXPECT_TRUE(gate.is_pinned(peer));
    // Kept in the file, for the next run, and let in without a question now.
    auto saved = AllowList::load(dir.file("allowed-peers"));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_TRUE(saved->contains(peer));
    EXPECT_TRUE(gate.admit(peer, "192.0.2.1", {}));
}

TEST(ConsentGate, ARefusalIsRememberedByIdAndByAddressForTheRun) {
    struct Case {
        const char* name;
        std::uint8_t seed;
        const char* address;
    };
    // One case reuses the refused id at a new address, the other brings a new id from the refused
    // address; both must be turned away.
    constexpr Case kCases[] = {{"same id elsewhere", 20, "192.0.2.99"},
                               {"another id, same address", 21, "192.0.2.20"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        Pty pty;
        ASSERT_TRUE(pty.master);
        ConsentGate gate(list_with(dir, {}), {pty.slave.get(), pty.slave.get(), std::chrono::seconds(60)});
        auto refused =
            std::async(std::launch::async, [&] { return gate.admit(id_from(20), "192.0.2.20", {}); });
        ASSERT_TRUE(pty.wait_for("[N]o"));
        pty.type("n\n");
        EXPECT_FALSE(refused.get());
        // Refused at once, without a question: a yes typed now stays unread.
        pty.type("y\n");
        EXPECT_FALSE(gate.admit(id_from(c.seed), c.address, {}));
        // poll on the slave returning 1 shows the typed yes is still waiting, so this admit read
        // nothing.
        pollfd entry{pty.slave.get(), POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, 0), 1);
    }
}

TEST(ConsentGate, OffersThroughTheRendezvousAreAnsweredOnlyForPeersThatMayBeLetIn) {
    test_support::TempDir dir;
    Pty pty;
    ASSERT_TRUE(pty.master);
    ConsentGate asking(list_with(dir, {id_from(1)}),
                       {pty.slave.get(), pty.slave.get(), std::chrono::seconds(60)});
    // An allow-listed id, and an unknown one while there is a terminal to ask, both get an answer.
    EXPECT_TRUE(asking.may_answer_offer(id_from(1)));
    EXPECT_TRUE(asking.may_answer_offer(id_from(2))) << "the operator can be asked";
    auto refused = std::async(std::launch::async, [&] { return asking.admit(id_from(2), "", {}); });
    ASSERT_TRUE(pty.wait_for("[N]o"));
    pty.type("n\n");
    EXPECT_FALSE(refused.get());
    EXPECT_FALSE(asking.may_answer_offer(id_from(2))) << "refused for the run";
    EXPECT_TRUE(asking.may_answer_offer(id_from(3))) << "a refusal by id turns no other id away";

    test_support::TempDir other;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    // A pipe is not a terminal, so unknown ids cannot be asked here.
    ConsentGate unattended(list_with(other, {id_from(1)}),
                           {read_end.get(), write_end.get(), std::chrono::seconds(60)});
    EXPECT_TRUE(unattended.may_answer_offer(id_from(1)));
    EXPECT_FALSE(unattended.may_answer_offer(id_from(2))) << "nobody to ask: a stranger hears nothing";
}

TEST(ConsentGate, OnlyNetworkAddressesKeyRefusals) {
    struct Case {
        const char* address;
        const char* key;
    };
    constexpr Case kCases[] = {
        {"192.0.2.20:47600", "192.0.2.20"},
        {"[2001:db8::1]:47600", "2001:db8::1"},
        {"rendezvous (relayed)", ""}, // every peer through the relay would share it
        {"?", ""},                    // an address that could not be read
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.address);
        // The port and the IPv6 brackets are dropped; an empty key means no refusal is recorded by
        // address for that peer.
        EXPECT_EQ(address_without_port(c.address), c.key);
    }
}

TEST(ConsentGate, QuestionsAreRationed) {
    test_support::TempDir dir;
    Pty pty;
    ASSERT_TRUE(pty.master);
    ConsentGate::Terminal terminal{pty.slave.get(), pty.slave.get(), std::chrono::seconds(60)};
    // At most two questions per hour; id 39 is allow-listed and must still pass once the ration is
    // spent.
    terminal.max_questions = 2;
    terminal.question_period = std::chrono::hours(1);
    ConsentGate gate(list_with(dir, {id_from(39)}), terminal);
    // Seeds 30 and 31 use up both questions, each answered yes.
    for (std::uint8_t seed = 30; seed < 32; ++seed) {
        auto admitted =
            std::async(std::launch::async, [&] { return gate.admit(id_from(seed), "192.0.2.30", {}); });
        ASSERT_TRUE(pty.wait_for(id_from(seed).to_grouped_string()));
        pty.type("y\n");
        EXPECT_TRUE(admitted.get());
    }
    // The third stranger within the period is refused unasked; the allow list still works.
    EXPECT_FALSE(gate.admit(id_from(32), "192.0.2.30", {}));
    EXPECT_TRUE(gate.admit(id_from(39), "192.0.2.30", {}));
}

TEST(ConsentGate, APreemptedQuestionEndsAsANoThatIsNotRemembered) {
    test_support::TempDir dir;
    Pty pty;
    ASSERT_TRUE(pty.master);
    ConsentGate gate(list_with(dir, {}), {pty.slave.get(), pty.slave.get(), std::chrono::seconds(60)});
    UniqueFd preempt(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(preempt);
    // No peer-news descriptor (-1) and no check, so only the third field, the preempt eventfd, can
    // end the question.
    const ConsentGate::PeerWatch watch{-1, {}, preempt.get()};
    auto admitted =
        std::async(std::launch::async, [&] { return gate.admit(id_from(40), "192.0.2.40", watch); });
    ASSERT_TRUE(pty.wait_for("[N]o"));
    const std::uint64_t one = 1;
    // Raising the eventfd counter ends the pending question as a refusal.
    ASSERT_EQ(::write(preempt.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_FALSE(admitted.get());
    // Asked again later, and let in.
    auto again = std::async(std::launch::async, [&] { return gate.admit(id_from(40), "192.0.2.40", {}); });
    ASSERT_TRUE(pty.wait_for("[N]o"));
    pty.type("y\n");
    EXPECT_TRUE(again.get());
}

TEST(ConsentGate, PinnedPeersPassAndUnknownOnesAreRefusedWithoutATerminal) {
    test_support::TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    // The y sits in the pipe before the gate exists, so any read by the gate would consume it.
    ASSERT_EQ(::write(write_end.get(), "y\n", 2), 2);
    ConsentGate gate(list_with(dir, {id_from(1)}),
                     {read_end.get(), write_end.get(), std::chrono::seconds(60)});
    EXPECT_TRUE(gate.admit(id_from(1)));
    EXPECT_FALSE(gate.admit(id_from(2)));
    // Nothing was asked: the pipe holds only what the test wrote.
    char buffer[8] = {};
    // Both ends are one pipe, so anything the gate wrote would also arrive here; reading exactly 2
    // bytes shows it neither wrote a question nor took the y.
    EXPECT_EQ(::read(read_end.get(), buffer, sizeof buffer), 2);
}

TEST(ConsentGate, NoAnswerInTimeAndAClosedTerminalAreRefusals) {
    test_support::TempDir dir;
    {
        Pty pty;
        // A 50 ms limit with nobody typing: the question times out as a refusal.
        ConsentGate gate(list_with(dir, {}),
                         {pty.slave.get(), pty.slave.get(), std::chrono::milliseconds(50)});
        EXPECT_FALSE(gate.admit(id_from(7)));
    }
    Pty pty;
    ConsentGate gate(list_with(dir, {}), {pty.slave.get(), pty.slave.get(), std::chrono::seconds(60)});
    auto admitted = std::async(std::launch::async, [&] { return gate.admit(id_from(7)); });
    ASSERT_TRUE(pty.wait_for("[N]o"));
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
    // Each wakeup drains the eventfd counter, counts a look and reports whether the peer is still
    // there; false ends the question.
    const ConsentGate::PeerWatch watch{peer_news.get(), [&] {
                                           std::uint64_t count = 0;
                                           static_cast<void>(::read(peer_news.get(), &count, sizeof count));
                                           ++looks;
                                           return peer_there.load();
                                       }};
    auto admitted = std::async(std::launch::async, [&] { return gate.admit(id_from(5), "", watch); });
    ASSERT_TRUE(pty.wait_for("[N]o"));
    const std::uint64_t one = 1;
    // News from a peer that is still there (input it sent early) does not end the question...
    ASSERT_EQ(::write(peer_news.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    // Waits until the first news has been handled before the peer leaves, so the two writes give
    // two separate looks.
    ASSERT_TRUE(test_support::wait_until([&] { return looks.load() == 1; }));
    // ...its leaving does, with no answer typed.
    peer_there = false;
    ASSERT_EQ(::write(peer_news.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_FALSE(admitted.get());
    // Exactly two looks: one for each write, and none after the refusal.
    EXPECT_EQ(looks.load(), 2);
}

} // namespace
} // namespace remote::host
