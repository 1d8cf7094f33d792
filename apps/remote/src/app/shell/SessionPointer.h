#pragma once

#include <optional>

#include "app/SessionController.h"
#include "app/WindowState.h"
#include "platform/relay/RequestEndpoint.h"
#include "platform/ui/Event.h"

namespace remote::app {

/// Pointer input for a live VNC or device session: moves, presses and releases over the
/// picture painted last go to the session, mapped to remote pixels; a press keeps the pointer
/// for the session until every button is up again, so its release always arrives. The wheel
/// becomes VNC buttons 4 (up) and 5 (down). The shell calls it only on the Session page while
/// no confirmation is open. UI thread only.
class SessionPointer {
public:
    SessionPointer(WindowState& state, SessionController& controller, pemu_ui::relay::RequestEndpoint& requests)
        : m_state(state), m_controller(controller), m_requests(requests) {}

    /// The pointer is at `position`; `changed` when it moved. True when the session took it.
    bool moved(pemu_ui::Point position, bool changed);
    /// True when the session took the press or release; otherwise the window handles it.
    bool button(const pemu_ui::PointerButtonEvent& event);
    bool wheel(const pemu_ui::WheelEvent& event);
    /// The pointer left the window.
    void left();

private:
    /// Where `position` falls on the picture: inside its visible part, or pulled to its edge
    /// while the session holds the pointer; none when the session does not take it.
    [[nodiscard]] std::optional<pemu_ui::Point> target(pemu_ui::Point position) const;
    bool send_vnc(rfb::VncSession& vnc, pemu_ui::Point at, std::uint8_t buttons);

    WindowState& m_state;
    SessionController& m_controller;
    pemu_ui::relay::RequestEndpoint& m_requests;
    /// Wheel travel in pixels not yet sent as a whole step.
    double m_wheel_pixels = 0;
};

} // namespace remote::app
