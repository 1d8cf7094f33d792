/*
 * A mutex-guarded vector: queue appends, with a cap that applies only to Input requests, and drain
 * takes the whole vector out in one step.
 */
#include "platform/relay/RequestEndpoint.h"

#include <utility>

namespace pemu_ui::relay {

bool RequestEndpoint::queue(DeviceRequest request) {
    std::lock_guard lock(m_mutex);
    if (request.is_input() && m_queue.size() >= kMaxQueuedRequests) {
        return false;
    }
    m_queue.push_back(std::move(request));
    return true;
}

std::vector<DeviceRequest> RequestEndpoint::drain() {
    std::vector<DeviceRequest> taken;
    std::lock_guard lock(m_mutex);
    // Swapping leaves the member empty and hands every request to the caller without copying the
    // elements.
    taken.swap(m_queue);
    return taken;
}

std::size_t RequestEndpoint::pending() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

} // namespace pemu_ui::relay
