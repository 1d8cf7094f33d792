/*
 * Holds at most one peer for the session thread, under one mutex. `offer` parks a peer in
 * `m_waiting`, `take` hands it over and marks it as being asked for consent, `admitted` ends the
 * asking, and `done` either frees the slot or promotes a pinned peer that pre-empted. The
 * pre-emption is signalled through an event descriptor that the session thread polls.
 */
#include "host/PeerSlot.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace remote::host {

// Without an event descriptor nothing could wake a question, so pre-emption is then left out.
PeerSlot::PeerSlot() : m_preempt(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

std::unique_ptr<pemu_link::HostConnection> PeerSlot::offer(std::unique_ptr<pemu_link::HostConnection> peer,
                                                           bool pinned) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return peer;
        }
        if (!m_busy) {
            m_busy = true;
            m_waiting = std::move(peer);
            m_waiting_pinned = pinned;
        } else if (m_preempt && pinned && m_asking && !m_current_pinned && !m_next) {
            m_next = std::move(peer);
            const std::uint64_t one = 1;
            // Adds one to the event counter, which makes `preempt_fd` readable.
            [[maybe_unused]] const ssize_t wrote = ::write(m_preempt.get(), &one, sizeof one);
        } else {
            return peer;
        }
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
    std::uint64_t count = 0;
    // Drains any count left by an earlier pre-emption, so the new peer's watch does not fire at
    // once; the descriptor is non-blocking, so on an empty counter the read just fails.
    [[maybe_unused]] const ssize_t got = ::read(m_preempt.get(), &count, sizeof count);
    m_current = m_waiting.get();
    m_current_pinned = m_waiting_pinned;
    m_asking = true;
    return std::move(m_waiting);
}

bool PeerSlot::admitted() {
    std::lock_guard lock(m_mutex);
    m_asking = false;
    return m_next == nullptr;
}

void PeerSlot::done() {
    {
        std::lock_guard lock(m_mutex);
        m_current = nullptr;
        m_asking = false;
        if (m_next && !m_closed) {
            m_waiting = std::move(m_next);
            // `m_busy` stays true, so offers keep being handed back until the promoted peer is
            // taken and done.
            m_waiting_pinned = true;
        } else {
            m_next.reset();
            m_busy = false;
        }
    }
    m_changed.notify_all();
}

void PeerSlot::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

void PeerSlot::stop_current() {
    std::lock_guard lock(m_mutex);
    if (m_current != nullptr) {
        m_current->stop();
    }
}

} // namespace remote::host
