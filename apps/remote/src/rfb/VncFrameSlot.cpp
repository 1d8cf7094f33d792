/*
 * Holds the state shared between the session worker, which publishes framebuffers, pointer shapes
 * and the desktop name, and the view, which takes them. Every access is under one mutex in the
 * shared State. Replaced framebuffers are moved into locals and destroyed after the lock is
 * released. For the native picture, the slot keeps a merged list of changed row spans across
 * publishes until the view takes a picture. A size change or the first picture marks every row as
 * changed. A take clears both the list and that mark.
 */
#include "rfb/VncFrameSlot.h"

#include <algorithm>

namespace remote::rfb {

void VncFrameSlot::publish(RfbFramebuffer snapshot) const {
    std::optional<RfbFramebuffer> previous;
    {
        std::lock_guard lock(m_state->mutex);
        // The old snapshot moves into `previous`, which is destroyed when the function returns,
        // after the lock is released.
        previous = std::exchange(m_state->snapshot, std::move(snapshot));
    }
    // The replaced snapshot may hold the last reference to a 64 MiB buffer: free it unlocked.
}

namespace {

/// More separate runs than this are kept as one run from the first to the last: the view then
/// uploads a little more instead of the slot growing with a stream of small updates.
constexpr std::size_t kMaxPendingSpans = 64;

// Spans are half-open, so merging [0,5) and [5,8) gives [0,8); [2,4) inside [0,8) leaves [0,8).
void add_spans(std::vector<RowSpan>& pending, const std::vector<RowSpan>& changed) {
    pending.insert(pending.end(), changed.begin(), changed.end());
    std::sort(pending.begin(), pending.end(),
              [](const RowSpan& a, const RowSpan& b) { return a.first < b.first; });
    std::vector<RowSpan> merged;
    for (const RowSpan& span : pending) {
        // The merged spans are sorted and disjoint, so the last span has the largest end so far.
        if (!merged.empty() && span.first <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, span.end);
        } else {
            merged.push_back(span);
        }
    }
    // Collapsing to first..last end covers every changed row, plus the unchanged gaps between
    // them.
    if (merged.size() > kMaxPendingSpans) {
        merged = {RowSpan{merged.front().first, merged.back().end}};
    }
    pending = std::move(merged);
}

} // namespace

void VncFrameSlot::publish(RfbFramebuffer snapshot, RfbFramebuffer native,
                           const std::vector<RowSpan>& changed) const {
    std::optional<RfbFramebuffer> previous;
    std::optional<RfbFramebuffer> previous_native;
    {
        std::lock_guard lock(m_state->mutex);
        // True on the first native publish too, so the view's first take always gets every row.
        const bool resized = !m_state->native || m_state->native->width() != native.width() ||
                             m_state->native->height() != native.height();
        if (resized) {
            m_state->all_changed = true;
            m_state->pending.clear();
        } else if (!m_state->all_changed) {
            add_spans(m_state->pending, changed);
        }
        previous = std::exchange(m_state->snapshot, std::move(snapshot));
        previous_native = std::exchange(m_state->native, std::move(native));
    }
    // The replaced snapshots may hold the last references to large buffers: free them unlocked.
}

std::optional<VncPicture> VncFrameSlot::take_picture_if_newer(std::optional<std::uint64_t> last_seen) const {
    std::lock_guard lock(m_state->mutex);
    // The generation is compared only for equality, so any different generation counts as newer.
    if (!m_state->native || (last_seen && *last_seen == m_state->native->generation())) {
        return std::nullopt;
    }
    VncPicture picture{*m_state->native, {}};
    // Without a previous take, the view has no earlier picture to patch, so it gets every row.
    if (m_state->all_changed || !last_seen) {
        if (m_state->native->height() > 0) {
            picture.changed.push_back(RowSpan{0, m_state->native->height()});
        }
    } else {
        picture.changed = std::move(m_state->pending);
    }
    // Taking consumes the pending changes, so the next take reports only rows published after this
    // one.
    m_state->pending.clear();
    m_state->all_changed = false;
    return picture;
}

// Unlike take_picture_if_newer, this does not touch the pending spans or the all-changed mark.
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
    // The shape is allocated before the lock is taken, keeping the locked section short.
    auto shape = std::make_shared<const RfbCursor>(std::move(cursor));
    std::lock_guard lock(m_state->mutex);
    // The serial is one more than the held shape's, so each published shape has a different serial
    // than the one before it.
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
