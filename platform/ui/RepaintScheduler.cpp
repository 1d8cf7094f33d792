#include "platform/ui/RepaintScheduler.h"

#include <algorithm>

namespace pemu_ui {

RepaintScheduler::RepaintScheduler(Clock::time_point start)
    : m_last_paint(start - kFrameInterval), m_next_poll(start + kDocumentPollInterval) {}

bool RepaintScheduler::should_paint(bool widget_needs_repaint, bool widget_wants_frame, Clock::time_point now) const {
    if (m_window_damaged || widget_needs_repaint) {
        return true;
    }
    return widget_wants_frame && now - m_last_paint >= kFrameInterval;
}

void RepaintScheduler::painted(Clock::time_point now) {
    m_window_damaged = false;
    m_last_paint = now;
}

RepaintScheduler::Millis RepaintScheduler::wait_timeout(bool widget_needs_repaint, bool widget_wants_frame,
                                                        Clock::time_point now, bool widget_polls) const {
    auto until_poll = std::chrono::duration_cast<Millis>(m_next_poll - now);
    Millis timeout = std::max(Millis{0}, until_poll);
    if (m_window_damaged || widget_needs_repaint) {
        return Millis{0};
    }
    if (widget_polls) {
        timeout = std::min(timeout, kFrameInterval);
    }
    if (widget_wants_frame) {
        auto until_frame = std::chrono::duration_cast<Millis>(m_last_paint + kFrameInterval - now);
        timeout = std::min(timeout, std::max(Millis{0}, until_frame));
    }
    return timeout;
}

} // namespace pemu_ui
