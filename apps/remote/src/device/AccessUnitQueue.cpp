/*
 * Queues encoded access units between threads under one lock. push decides under the lock whether
 * a unit is queued, dropped while waiting for a key frame, or causes an overflow that empties the
 * queue; take_all swaps the whole backlog out. Units to free are collected outside the state and
 * released after the lock.
 */
#include "device/AccessUnitQueue.h"

#include <utility>

#include "device/KeyFrame.h"

namespace remote::device {

AccessUnitQueue::Offer AccessUnitQueue::push(std::vector<std::uint8_t> unit) {
    const bool key_frame = is_key_frame(unit);
    // Whatever is discarded is moved here and freed after the lock is released.
    std::vector<std::vector<std::uint8_t>> discarded;
    const Offer offer = m_state.with_locked([&](State& state) {
        // While waiting, every non-key unit is dropped; the first key frame clears the flag and is
        // queued.
        if (state.awaiting_key_frame && !key_frame) {
            discarded.push_back(std::move(unit));
            return Offer::Dropped;
        }
        state.awaiting_key_frame = false;
        // bytes never exceeds kMaxBytes, so comparing against the remainder cannot wrap and avoids
        // overflowing a sum.
        const bool fits = state.units.size() < kMaxUnits && unit.size() <= kMaxBytes - state.bytes;
        if (fits) {
            state.bytes += unit.size();
            state.units.push_back(std::move(unit));
            return Offer::Queued;
        }
        // Example: with 64 units queued, a 65th non-key unit discards all 64 and itself and sets
        // the wait; a 65th key frame discards the 64 and starts the queue afresh with itself.
        discarded.swap(state.units);
        state.bytes = 0;
        if (key_frame && unit.size() <= kMaxBytes) {
            state.bytes = unit.size();
            state.units.push_back(std::move(unit));
        } else {
            discarded.push_back(std::move(unit));
            state.awaiting_key_frame = true;
        }
        return Offer::Overflowed;
    });
    return offer;
}

std::vector<std::vector<std::uint8_t>> AccessUnitQueue::take_all() {
    return m_state.with_locked([](State& state) {
        std::vector<std::vector<std::uint8_t>> taken;
        // The swap leaves the queue empty; a pending wait for a key frame is left as it is.
        taken.swap(state.units);
        state.bytes = 0;
        return taken;
    });
}

std::size_t AccessUnitQueue::size() const {
    return m_state.with_locked([](const State& state) { return state.units.size(); });
}

bool AccessUnitQueue::awaiting_key_frame() const {
    return m_state.with_locked([](const State& state) { return state.awaiting_key_frame; });
}

} // namespace remote::device
