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

void VncFrameSlot::publish_cursor(RfbCursor cursor) const {
    auto shape = std::make_shared<const RfbCursor>(std::move(cursor));
    std::lock_guard lock(m_state->mutex);
    m_state->cursor = VncPointerShape{m_state->cursor.serial + 1, std::move(shape)};
}

std::optional<VncPointerShape> VncFrameSlot::cursor() const {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->cursor.shape) {
        return std::nullopt;
    }
    return m_state->cursor;
}

void VncFrameSlot::publish_desktop_name(std::string name) const {
    std::lock_guard lock(m_state->mutex);
    m_state->desktop_name = std::move(name);
}

std::string VncFrameSlot::desktop_name() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->desktop_name;
}

} // namespace remote::rfb
