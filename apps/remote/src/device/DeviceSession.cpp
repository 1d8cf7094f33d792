/*
 * Runs one device session on the UI thread. open parses the host, takes an id, queues an Open
 * request and starts the decoder thread; apply_event routes relay events carrying this id into the
 * status, the frame size or the decoder queue; take_picture pulls the newest decoded picture.
 * Pointer and key input is mapped to device coordinates and Linux codes and queued as Input
 * requests only while connected, and close queues a Close request for the same id.
 */
#include "device/DeviceSession.h"

#include <string>
#include <utility>

#include "platform/endpoint/EndpointId.h"

namespace remote::device {

using pemu_ui::relay::DeviceEvent;
using pemu_ui::relay::DeviceInput;
using pemu_ui::relay::DeviceRequest;
using pemu_ui::relay::RequestEndpoint;

support::Result<DeviceSession> DeviceSession::open(std::string_view host, SessionIdCounter& ids,
                                                   RequestEndpoint& requests, DecoderFactory decoder,
                                                   support::Wake wake) {
    const auto endpoint = pemu_endpoint::EndpointId::parse(host);
    if (!endpoint) {
        return support::fail(std::string(kInvalidHostMessage));
    }
    // Each session takes a fresh id from the shared counter, and apply_event ignores events
    // carrying any other id.
    const std::uint64_t session_id = ids.take();
    requests.queue(DeviceRequest{DeviceRequest::Open{*endpoint, session_id}});
    auto link = start_decoder_thread(std::move(decoder), std::move(wake));
    if (!link) {
        return support::fail(link.error());
    }
    return DeviceSession(session_id, std::move(*link));
}

DeviceSession::DeviceSession(std::uint64_t session_id, DecoderLink link)
    : m_session_id(session_id), m_link(std::move(link)) {}

bool DeviceSession::apply_event(DeviceEvent event) {
    // false tells the caller the event was not this session's and nothing changed.
    if (event.session_id != m_session_id) {
        return false;
    }
    std::visit(
        [this](auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, DeviceEvent::Waiting>) {
                m_status = support::WorkerStatus::connecting();
            } else if constexpr (std::is_same_v<T, DeviceEvent::Connected>) {
                // The size from Connected holds until take_picture replaces it with the size of a
                // decoded picture.
                m_frame_size = FrameSize{value.width, value.height};
                m_status = support::WorkerStatus::connected();
            } else if constexpr (std::is_same_v<T, DeviceEvent::Frame>) {
                hand_over_frame(std::move(value.bytes));
            } else {
                // Any alternative not matched above is treated as a failure carrying its reason
                // text.
                m_status = support::WorkerStatus::failed(value.reason.text());
            }
        },
        event.value);
    return true;
}

void DeviceSession::hand_over_frame(std::vector<std::uint8_t> bytes) {
    auto& shared = m_link.shared;
    // Once the decoder has stopped, frames are no longer queued and the status turns to failed.
    if (!shared.running->load()) {
        m_status = support::WorkerStatus::failed(std::string(kDecoderUnavailableMessage));
        return;
    }
    // An overflow discards frames up to the next key frame. The relay offers no way to ask
    // the device for one, so the picture resumes at the device's next regular key frame.
    (void)shared.frames.push(std::move(bytes));
    WakeToken token;
    // Closed means the decoder thread's receiver is gone; clearing running makes later frames take
    // the early return above.
    if (m_link.wake.try_send(token) == support::TrySendStatus::Closed) {
        shared.running->store(false);
        m_status = support::WorkerStatus::failed(std::string(kDecoderStoppedMessage));
    }
    // Full means a token is already waiting, and it will make the decoder take this frame.
}

bool DeviceSession::send_input(const DeviceInput& input, RequestEndpoint& requests) {
    if (m_status.kind != support::WorkerStatus::Kind::Connected) {
        return false;
    }
    return requests.queue(DeviceRequest{DeviceRequest::Input{input, m_session_id}});
}

void DeviceSession::close(RequestEndpoint& requests) {
    requests.queue(DeviceRequest{DeviceRequest::Close{m_session_id}});
}

std::optional<DecodedFrame> DeviceSession::take_picture() {
    // The swap leaves the slot empty, so each picture is taken at most once.
    auto picture = m_link.shared.picture.with_locked([](auto& slot) {
        std::optional<DecodedFrame> taken;
        taken.swap(slot);
        return taken;
    });
    if (picture) {
        m_frame_size = FrameSize{picture->width, picture->height};
    }
    return picture;
}

std::optional<pemu_ui::Point> DeviceSession::map_pointer() const {
    // Any missing piece (not connected, no frame size, no picture rectangle or no pointer seen
    // yet) yields no position.
    if (m_status.kind != support::WorkerStatus::Kind::Connected || !m_frame_size || !m_picture_rect ||
        !m_last_pointer) {
        return std::nullopt;
    }
    return map_to_device(*m_last_pointer, *m_picture_rect, *m_frame_size);
}

bool DeviceSession::pointer_moved(pemu_ui::Point position, RequestEndpoint& requests) {
    // A repeated position sends nothing and reports false.
    if (m_last_pointer == position) {
        return false;
    }
    m_last_pointer = position;
    const auto mapped = map_pointer();
    return mapped && send_input(DeviceInput::motion(mapped->x, mapped->y), requests);
}

bool DeviceSession::pointer_button(pemu_ui::PointerButton button, pemu_ui::ButtonState state,
                                   RequestEndpoint& requests) {
    const auto code = linux_button_code(button);
    // A button is sent only when it has a Linux code and the last pointer position can be mapped.
    if (!code || !map_pointer()) {
        return false;
    }
    const bool pressed = state == pemu_ui::ButtonState::Pressed;
    // A press hint goes out before a primary press; its result is ignored, and only the button
    // request decides the return value.
    if (pressed && button == pemu_ui::PointerButton::Primary) {
        send_input(DeviceInput::press_hint(), requests);
    }
    return send_input(DeviceInput::button(pressed, *code), requests);
}

DeviceSession::KeyOutcome DeviceSession::key_event(const pemu_ui::KeyEvent& event,
                                                   bool session_page_fullscreen, RequestEndpoint& requests) {
    // Keys with no code or with "Unidentified" are left to the window.
    if (m_status.kind != support::WorkerStatus::Kind::Connected || event.code.empty() ||
        event.code == "Unidentified") {
        return KeyOutcome::NotTaken;
    }
    // Escape is left to the page while it is fullscreen, even when connected.
    if (event.code == "Escape" && session_page_fullscreen) {
        return KeyOutcome::NotTaken;
    }
    const auto code = linux_key_code(event.code);
    // A key with no Linux code is still Consumed, so it goes no further, though nothing is sent.
    if (!code) {
        return KeyOutcome::Consumed;
    }
    const bool down = event.state == pemu_ui::KeyState::Pressed;
    // Sent only when the request was queued; a refused queue still reports Consumed.
    return send_input(DeviceInput::key(down, *code), requests) ? KeyOutcome::Sent : KeyOutcome::Consumed;
}

} // namespace remote::device
