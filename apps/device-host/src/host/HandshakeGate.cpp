/*
 * enter and leave keep a total count and a count per address under one mutex. A Ticket calls leave
 * once, from release or its destructor, and wait_idle blocks until the total is zero.
 */
#include "host/HandshakeGate.h"

namespace remote::host {

void HandshakeGate::Ticket::release() {
    if (m_gate != nullptr) {
        m_gate->leave(m_address);
        m_gate = nullptr;
    }
}

std::optional<HandshakeGate::Ticket> HandshakeGate::enter(const std::string& address) {
    std::lock_guard lock(m_mutex);
    auto& from_address = m_per_address[address];
    if (m_running >= m_max_running || from_address >= m_max_per_address) {
        // operator[] made a zero entry for a new address; erasing it stops refused addresses from
        // piling up in the map.
        if (from_address == 0) {
            m_per_address.erase(address);
        }
        return std::nullopt;
    }
    ++m_running;
    ++from_address;
    return Ticket(*this, address);
}

void HandshakeGate::leave(const std::string& address) {
    // Notified under the lock: once `wait_idle` returns, no leaving thread touches the gate.
    std::lock_guard lock(m_mutex);
    if (auto found = m_per_address.find(address); found != m_per_address.end() && --found->second == 0) {
        m_per_address.erase(found);
    }
    --m_running;
    if (m_running == 0) {
        m_idle.notify_all();
    }
}

void HandshakeGate::wait_idle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_running == 0; });
}

} // namespace remote::host
