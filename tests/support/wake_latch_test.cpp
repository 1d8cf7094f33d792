#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/Wake.h"

namespace {

// A burst of wakes from several threads is one post; the owner's rearm lets the next wake post
// again, and a closed latch posts nothing more.
TEST(WakeLatch, ABurstPostsOnceUntilRearmedAndNothingAfterClose) {
    std::atomic<int> posts{0};
    auto latch = std::make_shared<support::WakeLatch>([&] { posts.fetch_add(1); });
    const support::Wake wake = support::WakeLatch::waker(latch);
    constexpr int kThreads = 4;
    constexpr int kWakesEach = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kWakesEach; ++i) {
                wake();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(posts.load(), 1);

    EXPECT_TRUE(latch->rearm());
    EXPECT_FALSE(latch->rearm()); // nothing woke since
    wake();
    wake();
    EXPECT_EQ(posts.load(), 2);

    EXPECT_TRUE(latch->rearm());
    latch->close();
    wake();
    EXPECT_EQ(posts.load(), 2);
    // The worker's copy keeps the latch alive after its owner lets go.
    latch.reset();
    wake();
    EXPECT_EQ(posts.load(), 2);
}

} // namespace
