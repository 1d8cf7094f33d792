#include "rfb/VncFrameSlot.h"

namespace remote::rfb {

void VncFrameSlot::publish(RfbFramebuffer snapshot) const {
    std::optional<RfbFramebuffer> previous;
    {
        std::lock_guard lock(m_state->mutex);
        previous = std::exchange(m_state->snapshot, std::move(snapshot));
    }
    // The replaced snapshot may hold the last reference to a 64 MiB buffer: free it unlocked.
}

std::optional<RfbFramebuffer> VncFrameSlot::take_if_newer(std::optional<std::uint64_t> last_seen) const {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->snapshot || (last_seen && *last_seen == m_state->snapshot->generation())) {
        return std::nullopt;
    }
    return m_state->snapshot;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> VncFrameSlot::frame_size() const {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->snapshot) {
        return std::nullopt;
    }
    return std::pair{m_state->snapshot->width(), m_state->snapshot->height()};
}

} // namespace remote::rfb
