#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rfb/RfbFramebuffer.h"

namespace remote::rfb {

/// The newest framebuffer snapshot, shared by the session worker (which publishes) and the view
/// (which takes). Copies of a slot share one value. The lock is held only to swap in a snapshot
/// or to compare a generation and take a reference, never while pixels are copied.
class VncFrameSlot {
  public:
    VncFrameSlot() : m_state(std::make_shared<State>()) {}

    /// Worker thread: replaces the content with `snapshot` (its pixels stay shared).
    void publish(RfbFramebuffer snapshot) const;
    /// View (UI thread): the snapshot when the slot holds one whose generation differs from
    /// `last_seen`, or when nothing was taken yet; otherwise nothing.
    [[nodiscard]] std::optional<RfbFramebuffer> take_if_newer(std::optional<std::uint64_t> last_seen) const;
    /// Width and height of the snapshot held, if any.
    [[nodiscard]] std::optional<std::pair<std::uint16_t, std::uint16_t>> frame_size() const;

  private:
    struct State {
        std::mutex mutex;
        std::optional<RfbFramebuffer> snapshot;
    };
    std::shared_ptr<State> m_state;
};

} // namespace remote::rfb
