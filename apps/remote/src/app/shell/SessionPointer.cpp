/*
 * Routes pointer input over the remote picture to whichever session fills the controller's slot. A
 * connected VNC session gets RFB pointer events, mapped from the drawn picture to remote image
 * pixels; a connected device session gets moves and buttons through its own calls. target decides
 * whether a position counts: it must lie inside the visible picture, or, while a button is held,
 * it is clamped to the picture's edge so a drag continues. m_state.picture_buttons holds the
 * pressed buttons; button updates it, and moves and wheel steps send it again.
 */
#include "app/shell/SessionPointer.h"

#include <algorithm>
#include <cmath>

#include "rfb/VncInput.h"

namespace remote::app {

namespace {

using Kind = support::WorkerStatus::Kind;

/// RFB buttons 4 and 5: one wheel step up or down.
constexpr std::uint8_t kWheelUp = 8;
constexpr std::uint8_t kWheelDown = 16;
/// Pixel travel that makes one wheel step, as a line of the list scrolls.
constexpr double kPixelsPerStep = 48;
/// The most steps one event sends; a flung wheel does not flood the session.
constexpr int kMaxStepsPerEvent = 10;

/// `value` pulled into the half-open span [low, high).
double into_span(double value, double low, double high) {
    // nextafter(high, low) is the largest double below high, so the result stays under high; for
    // example 250 over [0, 200) gives just under 200. The max keeps the clamp's bounds in order
    // when the span is empty.
    return std::clamp(value, low, std::max(low, std::nextafter(high, low)));
}

} // namespace

std::optional<pemu_ui::Point> SessionPointer::target(pemu_ui::Point position) const {
    if (!m_state.picture_visible || !m_state.picture_drawn) {
        return std::nullopt;
    }
    const auto& v = *m_state.picture_visible;
    if (v.width() <= 0 || v.height() <= 0) {
        return std::nullopt;
    }
    // Any held button captures the pointer, so positions outside the picture are pulled onto its
    // edge instead of being dropped.
    if (m_state.picture_buttons != 0) {
        return pemu_ui::Point{into_span(position.x, v.x0, v.x1), into_span(position.y, v.y0, v.y1)};
    }
    const bool inside = position.x >= v.x0 && position.x < v.x1 && position.y >= v.y0 && position.y < v.y1;
    return inside ? std::optional<pemu_ui::Point>(position) : std::nullopt;
}

bool SessionPointer::send_vnc(rfb::VncSession& vnc, pemu_ui::Point at, std::uint8_t buttons) {
    if (!m_state.remote_image) {
        return false;
    }
    // Only reached after target succeeded, and target needs picture_drawn, so dereferencing it
    // here is covered.
    const auto& d = *m_state.picture_drawn;
    auto pointer = rfb::map_view_point(at, rfb::VncViewRect{d.x0, d.y0, d.x1, d.y1},
                                       static_cast<std::uint16_t>(m_state.remote_image->width),
                                       static_cast<std::uint16_t>(m_state.remote_image->height));
    if (!pointer) {
        return false;
    }
    pointer->buttons = buttons;
    // A full queue drops the event silently: the next one carries the current state again.
    (void)vnc.submit(*pointer);
    return true;
}

bool SessionPointer::moved(pemu_ui::Point position, bool changed) {
    // A position that has not changed sends nothing.
    if (!changed) {
        return false;
    }
    const auto at = target(position);
    if (!at) {
        return false;
    }
    auto& slot = m_controller.slot();
    if (auto* vnc = std::get_if<rfb::VncSession>(&slot); vnc != nullptr && vnc->status().kind == Kind::Connected) {
        return send_vnc(*vnc, *at, m_state.picture_buttons);
    }
    if (auto* device = std::get_if<device::DeviceSession>(&slot);
        device != nullptr && device->status().kind == Kind::Connected) {
        return device->pointer_moved(*at, m_requests);
    }
    return false;
}

bool SessionPointer::button(const pemu_ui::PointerButtonEvent& event) {
    const auto at = target(event.position);
    if (!at) {
        return false;
    }
    auto& slot = m_controller.slot();
    // The new mask is stored only when a connected session takes the event, so a click with no
    // session leaves the held buttons as they were.
    const std::uint8_t buttons = rfb::apply_button(m_state.picture_buttons, event.button, event.state);
    if (auto* vnc = std::get_if<rfb::VncSession>(&slot); vnc != nullptr && vnc->status().kind == Kind::Connected) {
        m_state.picture_buttons = buttons;
        // The result is ignored: the event counts as handled even if the point maps to no remote
        // pixel.
        send_vnc(*vnc, *at, buttons);
        return true;
    }
    if (auto* device = std::get_if<device::DeviceSession>(&slot);
        device != nullptr && device->status().kind == Kind::Connected) {
        m_state.picture_buttons = buttons;
        device->pointer_moved(*at, m_requests); // the button lands where the pointer is now
        device->pointer_button(event.button, event.state, m_requests);
        return true;
    }
    return false;
}

bool SessionPointer::wheel(const pemu_ui::WheelEvent& event) {
    auto* vnc = std::get_if<rfb::VncSession>(&m_controller.slot());
    if (vnc == nullptr || vnc->status().kind != Kind::Connected) {
        return false;
    }
    const auto at = target(event.position);
    if (!at) {
        return false;
    }
    int steps = 0;
    // Line units are rounded: 2.4 gives 2, and 0.3 gives 1. Pixel units add up across events with
    // truncation toward zero: 100 px gives 2 steps and keeps 4 px for the next event, and -100 px
    // gives -2 steps and keeps -4 px.
    if (event.unit == pemu_ui::WheelEvent::Unit::Line) {
        steps = static_cast<int>(std::lround(event.dy));
        if (steps == 0 && event.dy != 0) {
            steps = event.dy > 0 ? 1 : -1; // a fractional notch still moves
        }
    } else {
        m_wheel_pixels += event.dy;
        steps = static_cast<int>(m_wheel_pixels / kPixelsPerStep);
        m_wheel_pixels -= steps * kPixelsPerStep;
    }
    // The clamp comes after the remainder has been taken off, so steps beyond 10 are dropped, not
    // carried over.
    steps = std::clamp(steps, -kMaxStepsPerEvent, kMaxStepsPerEvent);
    const std::uint8_t bit = steps > 0 ? kWheelDown : kWheelUp;
    // Each step is a press and then a release on top of the held buttons, so a drag in progress
    // stays held.
    for (int i = 0; i < std::abs(steps); ++i) {
        send_vnc(*vnc, *at, static_cast<std::uint8_t>(m_state.picture_buttons | bit));
        send_vnc(*vnc, *at, m_state.picture_buttons);
    }
    return true;
}

void SessionPointer::left() {
    // VNC gets nothing when the pointer leaves; only a device session is told.
    if (m_state.picture_buttons != 0) {
        return; // the session keeps the pointer until the release
    }
    if (auto* device = std::get_if<device::DeviceSession>(&m_controller.slot())) {
        device->pointer_left();
    }
}

} // namespace remote::app
