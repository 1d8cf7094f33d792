// Connecting to a device named by a host name: the lookup runs aside, so neither a stop nor the
// deadline waits for a resolver that does not answer.

#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/link/Socket.h"

namespace {

using namespace pemu_link;
using namespace pemu_link::detail;

// Upper bound for every wait in these tests. A working lookup finishes far sooner, so this only
// limits how long a hung case takes to fail.
constexpr auto kPatience = std::chrono::seconds(30);

// A resolver that holds every name lookup until released, then answers as if the name were
// loopback. Addresses go to the real resolver at once.
struct HeldResolver {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // holding counts lookups blocked until release. running counts lookups that have not returned
    // yet, including those past release that are still inside the real resolver.
    int holding = 0;
    int running = 0;
};
// Global because held_lookup is passed as a plain function and cannot carry state; the fixture
// resets and drains it around each test.
HeldResolver g_resolver;

int held_lookup(const char* host, const char* service, const addrinfo* hints, addrinfo** found) {
    // Calls made with AI_NUMERICHOST go straight through, which lets a test tell an address
    // conversion from a name lookup by whether holding rises.
    if ((hints->ai_flags & AI_NUMERICHOST) != 0) {
        return ::getaddrinfo(host, service, hints, found);
    }
    std::unique_lock lock(g_resolver.mutex);
    ++g_resolver.holding;
    ++g_resolver.running;
    // Wakes wait_until_held, which waits for holding to become positive.
    g_resolver.changed.notify_all();
    g_resolver.changed.wait(lock, [] { return g_resolver.released; });
    --g_resolver.holding;
    // Dropped around the real getaddrinfo so other held lookups and the fixture can proceed
    // meanwhile.
    lock.unlock();
    // Only the host is swapped for loopback. The caller's service and hints pass through
    // unchanged, which is why the answer later carries port 47600.
    const int status = ::getaddrinfo("127.0.0.1", service, hints, found);
    lock.lock();
    --g_resolver.running;
    g_resolver.changed.notify_all();
    return status;
}

class NameLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard lock(g_resolver.mutex);
        // Reset so this test's lookups are held again after the previous TearDown released them.
        g_resolver.released = false;
    }
    // Lets every held lookup finish before the next test, so none outlives the program.
    void TearDown() override { release(); }

    static void release() {
        std::unique_lock lock(g_resolver.mutex);
        g_resolver.released = true;
        g_resolver.changed.notify_all();
        // Waits for running to reach 0, so no lookup that resolve_for_connect left behind after a
        // stop or deadline is still inside held_lookup when the next test resets released.
        EXPECT_TRUE(g_resolver.changed.wait_for(lock, kPatience, [] { return g_resolver.running == 0; }));
    }
    static bool wait_until_held() {
        std::unique_lock lock(g_resolver.mutex);
        return g_resolver.changed.wait_for(lock, kPatience, [] { return g_resolver.holding > 0; });
    }
    static int holding() {
        std::lock_guard lock(g_resolver.mutex);
        return g_resolver.holding;
    }

    std::shared_ptr<StopSignal> m_stop = *StopSignal::create();
};

TEST_F(NameLookup, AStopEndsTheWaitForAResolverThatDoesNotAnswer) {
    auto lookup = std::async(std::launch::async, [&] {
        return resolve_for_connect({"device.example", 47600}, *m_stop, Clock::now() + kPatience, held_lookup);
    });
    // The stop is requested only once the lookup is known to be held, so it interrupts the wait
    // rather than coming before the lookup.
    ASSERT_TRUE(wait_until_held());
    m_stop->request();
    ASSERT_EQ(lookup.wait_for(kPatience), std::future_status::ready);
    auto result = lookup.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoFailure::Stopped);
}

TEST_F(NameLookup, TheDeadlineEndsTheWaitWithTheNameInTheReason) {
    // Nothing releases the held lookup here, so only the 100 ms deadline can end this call;
    // TearDown frees the lookup afterwards.
    auto result = resolve_for_connect({"device.example", 47600}, *m_stop,
                                      Clock::now() + std::chrono::milliseconds(100), held_lookup);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoFailure::TimedOut);
    EXPECT_EQ(result.error().text, "looking up device.example timed out");
}

TEST_F(NameLookup, AnAnswerArrivingInTimeIsUsedAndAddressesNeedNoLookup) {
    auto lookup = std::async(std::launch::async, [&] {
        return resolve_for_connect({"device.example", 47600}, *m_stop, Clock::now() + kPatience, held_lookup);
    });
    ASSERT_TRUE(wait_until_held());

    // Meanwhile addresses are converted without the held resolver.
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        auto numeric = resolve_for_connect({address, 5900}, *m_stop, Clock::now() + kPatience, held_lookup);
        ASSERT_TRUE(numeric) << numeric.error().text;
        // Still exactly one: the held name lookup, with neither address adding another.
        EXPECT_EQ(holding(), 1) << "an address went to the resolver";
    }

    release();
    ASSERT_EQ(lookup.wait_for(kPatience), std::future_status::ready);
    auto result = lookup.get();
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_EQ((*result)->ai_family, AF_INET);
    const auto* v4 = reinterpret_cast<const sockaddr_in*>((*result)->ai_addr);
    EXPECT_EQ(ntohl(v4->sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(v4->sin_port), 47600);
}

int unknown_name_lookup(const char* host, const char* service, const addrinfo* hints, addrinfo** found) {
    // Names fail with EAI_NONAME at once, while numeric addresses still resolve.
    return (hints->ai_flags & AI_NUMERICHOST) != 0 ? ::getaddrinfo(host, service, hints, found) : EAI_NONAME;
}

TEST_F(NameLookup, ANameTheResolverDoesNotKnowFailsWithItsReason) {
    auto result =
        resolve_for_connect({"no-such-host.invalid", 1}, *m_stop, Clock::now() + kPatience, unknown_name_lookup);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoFailure::System);
    EXPECT_TRUE(result.error().text.starts_with("cannot resolve no-such-host.invalid: ")) << result.error().text;
}

} // namespace
