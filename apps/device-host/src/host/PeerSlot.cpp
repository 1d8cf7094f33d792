#include "host/PeerSlot.h"

namespace remote::host {

std::unique_ptr<pemu_link::HostConnection> PeerSlot::offer(std::unique_ptr<pemu_link::HostConnection> peer) {
    {
        std::lock_guard lock(m_mutex);
        if (m_busy || m_closed) {
            return peer;
        }
        m_busy = true;
        m_waiting = std::move(peer);
    }
    m_changed.notify_all();
    return nullptr;
}

std::unique_ptr<pemu_link::HostConnection> PeerSlot::take() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_waiting != nullptr || m_closed; });
    if (m_closed) {
        m_waiting.reset();
        return nullptr;
    }
    return std::move(m_waiting);
}

void PeerSlot::done() {
    std::lock_guard lock(m_mutex);
    m_busy = false;
}

void PeerSlot::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

} // namespace remote::host
