/*
 * Exercises the bounded channel built by make_channel<T>(capacity), where senders and one receiver
 * share a queue. Non-blocking calls report Sent, Full, Received or Closed, while blocking send and
 * receive wait for room or for a value. The channel closes when the receiver is destroyed or when
 * the last sender copy goes, and values already queued stay receivable after the senders leave.
 * Each test destroys a handle by moving it into an inner scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures/TestSupport.h"
#include "support/Channel.h"

using support::make_channel;
using support::TryReceiveStatus;
using support::TrySendStatus;

TEST(Channel, TrySendTellsFullFromClosed) {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_EQ(tx.try_send(1), TrySendStatus::Sent);
    EXPECT_EQ(tx.try_send(2), TrySendStatus::Sent);
    int kept = 3;
    // A Full result must leave the argument untouched, which `kept` still holding 3 confirms.
    EXPECT_EQ(tx.try_send(kept), TrySendStatus::Full);
    EXPECT_EQ(kept, 3);
    int out = 0;
    EXPECT_EQ(rx.try_receive(out), TryReceiveStatus::Received);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(tx.try_send(3), TrySendStatus::Sent);
    { auto gone = std::move(rx); }
    // The receiver was destroyed just above, so the send reports Closed rather than Full even
    // though 2 and 3 fill both slots.
    EXPECT_EQ(tx.try_send(4), TrySendStatus::Closed);
    EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, ClosesWhenTheLastSenderGoesButKeepsQueuedValues) {
    auto [tx, rx] = make_channel<int>(4);
    {
        // Each copy counts as its own sender, so destroying the moved-from tx and its moved value
        // does not close the channel while `copy` lives.
        auto copy = tx;
        EXPECT_EQ(copy.try_send(7), TrySendStatus::Sent);
        { auto moved = std::move(tx); }
        EXPECT_FALSE(rx.senders_gone()); // `copy` is still alive
    }
    EXPECT_TRUE(rx.senders_gone());
    int out = 0;
    EXPECT_EQ(rx.try_receive(out), TryReceiveStatus::Received);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(rx.try_receive(out), TryReceiveStatus::Closed);
    EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(Channel, BlockingSendWaitsForRoomAndStopsOnClose) {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    std::atomic<bool> second_sent{false};
    // Starts true so that false after join proves send(4) ran and returned false.
    std::atomic<bool> fourth_sent{true};
    // The thread keeps its own sender copy and the outer tx stays alive, so only destroying the
    // receiver can release the blocked send(4).
    std::thread producer([&, sender = tx]() mutable {
        EXPECT_TRUE(sender.send(2)); // blocks until the receiver makes room
        second_sent = true;
        EXPECT_TRUE(sender.send(3));
        fourth_sent = sender.send(4); // the queue is full again: waits until the receiver goes away
    });
    // While 1 fills the only slot, 2 cannot have been accepted.
    EXPECT_FALSE(second_sent.load());
    EXPECT_EQ(rx.receive(), 1);
    EXPECT_EQ(rx.receive(), 2);
    // 3 fills the slot again, and it is sent only after send(2) has returned.
    ASSERT_TRUE(test_support::wait_until([&] { return rx.size() == 1; }));
    EXPECT_TRUE(second_sent.load());
    {
        auto gone = std::move(rx);
    }
    producer.join();
    EXPECT_FALSE(fourth_sent.load());
}

TEST(Channel, BlockingReceiveWakesOnSendAndOnClose) {
    auto [tx, rx] = make_channel<std::string>(8);
    // The thread takes the only sender, so after join it is gone and receive returns nullopt
    // instead of blocking.
    std::thread producer([sender = std::move(tx)]() mutable { sender.send("hello"); });
    EXPECT_EQ(rx.receive(), "hello");
    producer.join();
    EXPECT_EQ(rx.receive(), std::nullopt); // the only sender has gone
}

TEST(Channel, WakeHookRunsOnSendAndOnLastSenderGone) {
    auto [tx, rx] = make_channel<int>(2);
    int wakes = 0;
    rx.set_wake([&] { ++wakes; });
    EXPECT_EQ(tx.try_send(1), TrySendStatus::Sent);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(tx.try_send(2), TrySendStatus::Sent);
    // A Full attempt does not call the hook, so wakes stays at 2; destroying the last sender makes
    // the third call.
    EXPECT_EQ(tx.try_send(3), TrySendStatus::Full);
    EXPECT_EQ(wakes, 2);
    { auto gone = std::move(tx); }
    EXPECT_EQ(wakes, 3);
}
