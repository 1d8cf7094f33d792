#pragma once

#include <chrono>
#include <optional>

namespace pemu_ui {

/// Decides when the launcher paints and how long it may sleep. An idle window (nothing dirty,
/// no animation) paints nothing and sleeps until the next document poll; a widget that wants
/// frames is painted at most once per frame interval, and so is a widget woken by its live
/// sources (session workers). Pure logic, so it is tested on its own. UI thread only.
class RepaintScheduler {
  public:
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::milliseconds;

    static constexpr Millis kFrameInterval{16};
    static constexpr Millis kDocumentPollInterval{2000};

    explicit RepaintScheduler(Clock::time_point start);

    /// The window system exposed, resized or otherwise invalidated the window.
    void note_window_damage() { m_window_damaged = true; }

    /// Whether to paint now.
    [[nodiscard]] bool should_paint(bool widget_needs_repaint, bool widget_wants_frame,
                                    Clock::time_point now) const;
    /// A frame was painted at `now`.
    void painted(Clock::time_point now);

    /// Whether the document should be polled now; `polled` restarts the interval.
    [[nodiscard]] bool document_poll_due(Clock::time_point now) const { return now >= m_next_poll; }
    void polled(Clock::time_point now) { m_next_poll = now + kDocumentPollInterval; }

    /// How long the event wait may block before the loop must run again, rounded up to whole
    /// milliseconds so that a wait shorter than one never becomes a wait of none (which would
    /// spin until the time has passed). A widget that polls (live content arriving without
    /// events) is ticked at frame pace but painted only when it needs a repaint; a widget that
    /// named an instant to wake at is woken then at the latest.
    [[nodiscard]] Millis wait_timeout(bool widget_needs_repaint, bool widget_wants_frame,
                                      Clock::time_point now, bool widget_polls = false,
                                      std::optional<Clock::time_point> widget_wake = std::nullopt) const;

    /// A live source woke the loop: it published something the widget's tick takes.
    void note_live_wake() { m_live_wake_pending = true; }
    /// True while a live wake must wait for its turn: the widget was ticked less than a frame
    /// interval ago, so the loop sleeps on (for at most `wait_timeout`) instead of ticking
    /// again. A stream of live content is thereby taken, and painted, at most at frame pace.
    [[nodiscard]] bool live_wake_waits(Clock::time_point now) const {
        return m_live_wake_pending && now - m_last_tick < kFrameInterval;
    }
    /// The widget was ticked at `now` and took whatever its live sources had published.
    void ticked(Clock::time_point now) {
        m_last_tick = now;
        m_live_wake_pending = false;
    }

    /// The time until `deadline` as a wait: whole milliseconds rounded up, never negative.
    [[nodiscard]] static Millis wait_until(Clock::time_point deadline, Clock::time_point now);

  private:
    bool m_window_damaged = true; // the first frame is always painted
    bool m_live_wake_pending = false;
    Clock::time_point m_last_paint;
    Clock::time_point m_last_tick;
    Clock::time_point m_next_poll;
};

} // namespace pemu_ui
