#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "rfb/RfbFramebuffer.h"
#include "rfb/RfbPseudoEncodings.h"
#include "rfb/VncNativePicture.h"

namespace remote::rfb {

/// A pointer shape as the view takes it: `serial` names this exact shape (it grows with each
/// shape published), so a view converts a shape once.
struct VncPointerShape {
    std::uint64_t serial = 0;
    std::shared_ptr<const RfbCursor> shape;
};

/// The newest picture in the window's native format, with the rows that changed since the view
/// last took one.
struct VncPicture {
    RfbFramebuffer native;
    /// Rows that differ from the picture taken before, in order; every row of the picture when
    /// nothing was taken before or the size changed.
    std::vector<RowSpan> changed;
};

/// The newest framebuffer snapshot, shared by the session worker (which publishes) and the view
/// (which takes), with the pointer shape and desktop name that go with it. Copies of a slot
/// share one value. The lock is held only to swap in a snapshot
/// or to compare a generation and take a reference, never while pixels are copied.
class VncFrameSlot {
  public:
    VncFrameSlot() : m_state(std::make_shared<State>()) {}

    /// Worker thread: replaces the content with `snapshot` (its pixels stay shared).
    void publish(RfbFramebuffer snapshot) const;
    /// Worker thread: as publish, with the same picture in native format and the rows it
    /// changed since the last one published; the changes add up until the view takes them.
    void publish(RfbFramebuffer snapshot, RfbFramebuffer native, const std::vector<RowSpan>& changed) const;
    /// View (UI thread): the native picture when one is held whose generation differs from
    /// `last_seen` (or nothing was taken yet), with the rows changed since the last take.
    [[nodiscard]] std::optional<VncPicture>
    take_picture_if_newer(std::optional<std::uint64_t> last_seen) const;
    /// View (UI thread): the snapshot when the slot holds one whose generation differs from
    /// `last_seen`, or when nothing was taken yet; otherwise nothing.
    [[nodiscard]] std::optional<RfbFramebuffer> take_if_newer(std::optional<std::uint64_t> last_seen) const;
    /// Width and height of the snapshot held, if any.
    [[nodiscard]] std::optional<std::pair<std::uint16_t, std::uint16_t>> frame_size() const;

    /// Worker thread: the server's newest pointer shape replaces the one held.
    void publish_cursor(RfbCursor cursor) const;
    /// Any thread: the newest pointer shape, if the server sent one.
    [[nodiscard]] std::optional<VncPointerShape> cursor() const;
    /// Worker thread: the desktop's name (from ServerInit, then from DesktopName rectangles).
    void publish_desktop_name(std::string name) const;
    /// Any thread: a copy of the desktop's name; empty until the worker published one.
    [[nodiscard]] std::string desktop_name() const;

  private:
    struct State {
        std::mutex mutex;
        std::optional<RfbFramebuffer> snapshot;
        std::optional<RfbFramebuffer> native;
        /// Rows changed since the view last took a picture; `all_changed` covers every row.
        std::vector<RowSpan> pending;
        bool all_changed = true;
        VncPointerShape cursor;
        std::string desktop_name;
    };
    std::shared_ptr<State> m_state;
};

} // namespace remote::rfb
