#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"

namespace remote::device {

/// A device's screen size in pixels.
struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

/// Where the view last drew the device picture, in logical pixels: left, top, right, bottom.
using PictureRect = pemu_ui::Rect;

/// Maps a view point to device pixel coordinates. Nothing when the point lies outside the
/// half-open rectangle [x0, x1) × [y0, y1) or the rectangle is empty. Each coordinate scales
/// linearly and is clamped to 0 .. size - 1 (0 for an empty side); no rounding.
[[nodiscard]] std::optional<pemu_ui::Point> map_to_device(pemu_ui::Point point, const PictureRect& rect,
                                                          const FrameSize& size);

/// The Linux input code of a physical key (a UI Events code value such as "KeyA"), for the
/// keys a device understands: digits, letters, Escape, Backspace, Tab, Enter, the Control,
/// Shift and Alt keys, Space and the arrows. Nothing for every other key.
[[nodiscard]] std::optional<std::uint32_t> linux_key_code(std::string_view code);

/// The Linux code of a pointer button: primary 272, secondary 273, middle 274; nothing for
/// the others.
[[nodiscard]] std::optional<std::uint32_t> linux_button_code(pemu_ui::PointerButton button);

} // namespace remote::device
