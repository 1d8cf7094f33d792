#include <gtest/gtest.h>

#include "platform/ui/RepaintScheduler.h"

using pemu_ui::RepaintScheduler;
using namespace std::chrono_literals;

TEST(RepaintScheduler, FirstFramePaintsThenAnIdleWindowSleepsUntilThePoll) {
    const auto t0 = RepaintScheduler::Clock::now();
    RepaintScheduler s(t0);
    EXPECT_TRUE(s.should_paint(false, false, t0));
    EXPECT_EQ(s.wait_timeout(false, false, t0), 0ms);
    s.painted(t0);
    EXPECT_FALSE(s.should_paint(false, false, t0 + 1s));
    EXPECT_EQ(s.wait_timeout(false, false, t0 + 500ms), RepaintScheduler::kDocumentPollInterval - 500ms);
}

TEST(RepaintScheduler, DirtyWidgetOrWindowDamagePaintsAtOnce) {
    const auto t0 = RepaintScheduler::Clock::now();
    RepaintScheduler s(t0);
    s.painted(t0);
    EXPECT_TRUE(s.should_paint(true, false, t0 + 1ms));
    EXPECT_EQ(s.wait_timeout(true, false, t0 + 1ms), 0ms);
    s.note_window_damage();
    EXPECT_TRUE(s.should_paint(false, false, t0 + 1ms));
    s.painted(t0 + 1ms);
    EXPECT_FALSE(s.should_paint(false, false, t0 + 2ms));
}

TEST(RepaintScheduler, WantedFramesArePacedNotBusyLooped) {
    const auto t0 = RepaintScheduler::Clock::now();
    RepaintScheduler s(t0);
    s.painted(t0);
    EXPECT_FALSE(s.should_paint(false, true, t0 + 5ms));
    EXPECT_EQ(s.wait_timeout(false, true, t0 + 5ms), RepaintScheduler::kFrameInterval - 5ms);
    EXPECT_TRUE(s.should_paint(false, true, t0 + RepaintScheduler::kFrameInterval));
}

TEST(RepaintScheduler, APollingWidgetWakesAtFramePaceButPaintsOnlyWhenDirty) {
    const auto t0 = RepaintScheduler::Clock::now();
    RepaintScheduler s(t0);
    s.painted(t0);
    const auto later = t0 + 1s; // long after the last paint, before the document poll
    EXPECT_EQ(s.wait_timeout(false, false, later, true), RepaintScheduler::kFrameInterval);
    EXPECT_FALSE(s.should_paint(false, false, later));
    EXPECT_TRUE(s.should_paint(true, false, later));
}

TEST(RepaintScheduler, DocumentPollComesDueAndRestarts) {
    const auto t0 = RepaintScheduler::Clock::now();
    RepaintScheduler s(t0);
    EXPECT_FALSE(s.document_poll_due(t0 + 1s));
    EXPECT_TRUE(s.document_poll_due(t0 + RepaintScheduler::kDocumentPollInterval));
    s.polled(t0 + 3s);
    EXPECT_FALSE(s.document_poll_due(t0 + 4s));
    s.painted(t0 + 3s);
    EXPECT_EQ(s.wait_timeout(false, false, t0 + 10s), 0ms); // overdue poll never waits
}

// SDL's event wait takes whole milliseconds: a deadline less than one away must still wait one,
// or the loop spins without sleeping until the time has passed.
TEST(RepaintScheduler, WaitsRoundUpToWholeMilliseconds) {
    struct Case {
        const char* name;
        bool wants_frame;
        std::chrono::microseconds after_paint;
        std::chrono::milliseconds expected;
    };
    using std::chrono::microseconds;
    constexpr auto kFrame = std::chrono::duration_cast<microseconds>(RepaintScheduler::kFrameInterval);
    constexpr auto kPoll = std::chrono::duration_cast<microseconds>(RepaintScheduler::kDocumentPollInterval);
    constexpr Case kCases[] = {
        {"frame due in 0.4 ms", true, kFrame - 400us, 1ms},
        {"frame due in 5.1 ms", true, kFrame - 5100us, 6ms},
        {"frame due now", true, kFrame, 0ms},
        {"document poll due in 0.4 ms", false, kPoll - 400us, 1ms},
        {"document poll overdue", false, kPoll + 400us, 0ms},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto t0 = RepaintScheduler::Clock::now();
        RepaintScheduler s(t0);
        s.painted(t0);
        EXPECT_EQ(s.wait_timeout(false, c.wants_frame, t0 + c.after_paint), c.expected);
    }
}

TEST(RepaintScheduler, LiveWakesAreTakenAtMostAtFramePace) {
    const auto t0 = RepaintScheduler::Clock::now();
    RepaintScheduler s(t0);
    s.painted(t0);
    s.ticked(t0);
    // Woken 5 ms after the last tick: the loop sleeps on for the rest of the frame interval.
    s.note_live_wake();
    EXPECT_TRUE(s.live_wake_waits(t0 + 5ms));
    EXPECT_EQ(s.wait_timeout(false, false, t0 + 5ms), RepaintScheduler::kFrameInterval - 5ms);
    EXPECT_EQ(s.wait_timeout(false, false, t0 + 15600us), 1ms);
    EXPECT_FALSE(s.live_wake_waits(t0 + RepaintScheduler::kFrameInterval));
    // The tick took the content; with nothing new the window sleeps until the document poll.
    s.ticked(t0 + RepaintScheduler::kFrameInterval);
    EXPECT_FALSE(s.live_wake_waits(t0 + 20ms));
    EXPECT_EQ(s.wait_timeout(false, false, t0 + 1s), RepaintScheduler::kDocumentPollInterval - 1s);
    // A wake long after the last tick is taken at once.
    s.note_live_wake();
    EXPECT_FALSE(s.live_wake_waits(t0 + 1s));
    EXPECT_EQ(s.wait_timeout(false, false, t0 + 1s), 0ms);
}

TEST(RepaintScheduler, AWidgetsWakeInstantShortensTheSleepAndNothingElseDoes) {
    const auto t0 = RepaintScheduler::Clock::time_point{} + 1h;
    RepaintScheduler s(t0);
    s.painted(t0);
    s.ticked(t0);
    s.polled(t0);
    // Idle without a wake instant: asleep until the document poll.
    EXPECT_EQ(s.wait_timeout(false, false, t0, false, std::nullopt), RepaintScheduler::kDocumentPollInterval);
    // A blink phase ending in 400 ms wakes the loop then; one already due wakes it at once.
    EXPECT_EQ(s.wait_timeout(false, false, t0, false, t0 + 400ms), 400ms);
    EXPECT_EQ(s.wait_timeout(false, false, t0 + 500ms, false, t0 + 400ms), 0ms);
    // An instant after the poll changes nothing.
    EXPECT_EQ(s.wait_timeout(false, false, t0, false, t0 + 1h), RepaintScheduler::kDocumentPollInterval);
}
