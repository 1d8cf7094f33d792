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
