/*
 * Implements the scheduler's timing rules. The constructor dates the last paint and tick one
 * interval before start and sets the first document poll 2000 ms after it. should_paint and
 * wait_timeout read the damage and live-wake flags, which painted and ticked clear, so the loop
 * calls them in turn with the same instant.
 */
#include "platform/ui/RepaintScheduler.h"

#include <algorithm>

namespace pemu_ui {

// Dating both instants one interval in the past lets a widget that wants frames be painted, and a
// live wake be ticked, at start without a 16 ms wait.
RepaintScheduler::RepaintScheduler(Clock::time_point start)
    : m_last_paint(start - kFrameInterval), m_last_tick(start - kFrameInterval),
      m_next_poll(start + kDocumentPollInterval) {}

// A deadline 5 ms in the past gives 0 rather than a negative wait.
RepaintScheduler::Millis RepaintScheduler::wait_until(Clock::time_point deadline, Clock::time_point now) {
    // The event wait counts whole milliseconds: 0.4 ms left must wait 1 ms, not 0.
    return std::max(Millis{0}, std::chrono::ceil<Millis>(deadline - now));
}

bool RepaintScheduler::should_paint(bool widget_needs_repaint, bool widget_wants_frame,
                                    Clock::time_point now) const {
    if (m_window_damaged || widget_needs_repaint) {
        return true;
    }
    // Example: painted at 10 ms, a request at 20 ms is refused because only 10 ms passed, and one
    // at 26 ms is allowed.
    return widget_wants_frame && now - m_last_paint >= kFrameInterval;
}

void RepaintScheduler::painted(Clock::time_point now) {
    m_window_damaged = false;
    m_last_paint = now;
}

RepaintScheduler::Millis RepaintScheduler::wait_timeout(bool widget_needs_repaint, bool widget_wants_frame,
                                                        Clock::time_point now, bool widget_polls,
                                                        std::optional<Clock::time_point> widget_wake) const {
    // Gives 0 in the same cases where should_paint says to paint now, so the loop does not sleep
    // before that paint.
    if (m_window_damaged || widget_needs_repaint) {
        return Millis{0};
    }
    // Starts from the document poll deadline, and each active condition can only shorten it. With
    // the poll 1500 ms away and a polling widget, the wait becomes 16 ms.
    Millis timeout = wait_until(m_next_poll, now);
    if (widget_polls) {
        timeout = std::min(timeout, kFrameInterval);
    }
    if (widget_wake) {
        timeout = std::min(timeout, wait_until(*widget_wake, now));
    }
    if (widget_wants_frame) {
        timeout = std::min(timeout, wait_until(m_last_paint + kFrameInterval, now));
    }
    if (m_live_wake_pending) {
        timeout = std::min(timeout, wait_until(m_last_tick + kFrameInterval, now));
    }
    return timeout;
}

} // namespace pemu_ui
