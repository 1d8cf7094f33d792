#pragma once

#include <chrono>

namespace pemu_ui {

/// Decides when the launcher paints and how long it may sleep. An idle window (nothing dirty,
/// no animation) paints nothing and sleeps until the next document poll; a widget that wants
/// frames is painted at most once per frame interval. Pure logic, so it is tested on its own.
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
    [[nodiscard]] bool should_paint(bool widget_needs_repaint, bool widget_wants_frame, Clock::time_point now) const;
    /// A frame was painted at `now`.
    void painted(Clock::time_point now);

    /// Whether the document should be polled now; `polled` restarts the interval.
    [[nodiscard]] bool document_poll_due(Clock::time_point now) const { return now >= m_next_poll; }
    void polled(Clock::time_point now) { m_next_poll = now + kDocumentPollInterval; }

    /// How long the event wait may block before the loop must run again. A widget that polls
    /// (live content arriving without events) is ticked at frame pace but painted only when
    /// it needs a repaint.
    [[nodiscard]] Millis wait_timeout(bool widget_needs_repaint, bool widget_wants_frame, Clock::time_point now,
                                      bool widget_polls = false) const;

private:
    bool m_window_damaged = true; // the first frame is always painted
    Clock::time_point m_last_paint;
    Clock::time_point m_next_poll;
};

} // namespace pemu_ui
