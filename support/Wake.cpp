#include "support/Wake.h"

namespace support {

void WakeLatch::wake() {
    // The exchange orders this thread's publication before the owner's next rearm, which comes
    // before its read: a wake that finds a post outstanding is covered by that post's turn.
    if (m_outstanding.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_post) {
        m_post();
    }
}

void WakeLatch::close() {
    std::lock_guard lock(m_mutex);
    m_post = nullptr;
}

Wake WakeLatch::waker(std::shared_ptr<WakeLatch> latch) {
    return [latch = std::move(latch)] { latch->wake(); };
}

} // namespace support
