#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "device/DecoderLink.h"
#include "device/FrameDecoder.h"
#include "device/InputMapping.h"
#include "device/SessionIdCounter.h"
#include "platform/relay/DeviceEvent.h"
#include "platform/relay/DeviceInput.h"
#include "platform/relay/RequestEndpoint.h"
#include "support/Result.h"
#include "support/WorkerStatus.h"
#include "platform/ui/Event.h"

namespace remote::device {

/// A live session with another device, seen from the UI thread: its status, the decoder
/// thread behind it, the picture hand-over and the device's input.
///
/// Threads: every member function runs on the UI thread. The decoder thread
/// ("remote-pemu-decode", shortened to `kDecoderThreadName`) shares only the queue of
/// encoded frames, the picture slot, the running flag and the wake queue; the UI thread never waits
/// for it. Dropping the session closes the wake queue, which ends the thread; nothing is
/// sent to the device then (use `close` for that first).
class DeviceSession {
  public:
    static constexpr std::string_view kInvalidHostMessage =
        "Pemu host must be an exact certified device endpoint id";
    static constexpr std::string_view kDecoderUnavailableMessage = "Pemu frame decoder is unavailable";
    static constexpr std::string_view kDecoderStoppedMessage = "Pemu frame decoder stopped";

    /// Opens a session with the device whose endpoint id is `host` (white space around it is
    /// ignored): takes a session id from `ids`, queues Open on `requests` and starts the
    /// decoder thread. Fails with kInvalidHostMessage, queuing nothing and taking no id, when
    /// the host is not an endpoint id; fails with "could not start Pemu frame decoder: …"
    /// when the thread cannot start, in which case the Open request stays queued. The decoder
    /// thread calls `wake` after each picture it hands over; without one the view must poll.
    [[nodiscard]] static support::Result<DeviceSession> open(std::string_view host, SessionIdCounter& ids,
                                                             pemu_ui::relay::RequestEndpoint& requests,
                                                             DecoderFactory decoder = h264_decoder_factory(),
                                                             support::Wake wake = {});

    /// A session over an existing decoder link, in status Connecting. `open` uses it; tests
    /// use it to play the decoder side themselves.
    DeviceSession(std::uint64_t session_id, DecoderLink link);

    // One session owns its decoder thread's wake queue; a copy would keep the thread alive
    // after the session it belongs to is gone.
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;
    DeviceSession(DeviceSession&&) noexcept = default;
    DeviceSession& operator=(DeviceSession&&) noexcept = default;
    ~DeviceSession() = default;

    [[nodiscard]] std::uint64_t session_id() const { return m_session_id; }
    [[nodiscard]] const support::WorkerStatus& status() const { return m_status; }
    [[nodiscard]] std::optional<FrameSize> frame_size() const { return m_frame_size; }
    [[nodiscard]] bool decoder_running() const { return m_link.shared.running->load(); }

    /// Applies an event from the relay. Events for another session id change nothing and
    /// return false; otherwise the status, frame size or frame queue change as the event
    /// says and the result is true (the window should repaint). A Frame is queued for the
    /// decoder whatever the status; every frame is decoded, in order.
    bool apply_event(pemu_ui::relay::DeviceEvent event);

    /// Queues one input for the device, only while the status is Connected. Returns whether
    /// it was queued.
    bool send_input(const pemu_ui::relay::DeviceInput& input, pemu_ui::relay::RequestEndpoint& requests);

    /// Queues Close for this session. The caller then drops the session.
    void close(pemu_ui::relay::RequestEndpoint& requests);

    /// Takes the newest decoded picture, if a new one is ready, and adopts its size as the
    /// frame size. The view calls this on each repaint and keeps its old image otherwise.
    [[nodiscard]] std::optional<DecodedFrame> take_picture();

    /// The view reports where it drew the picture at its last paint (nothing when it drew
    /// none). Pointer positions are mapped through this rectangle.
    void set_picture_rect(std::optional<PictureRect> rect) { m_picture_rect = rect; }

    /// The pointer moved over the view. Sends Motion when the position is new and maps to
    /// the picture. Returns whether an input was queued. (The caller skips pointer events
    /// while a confirmation dialog is open.)
    bool pointer_moved(pemu_ui::Point position, pemu_ui::relay::RequestEndpoint& requests);

    /// The pointer left the view; later buttons map nowhere until it moves again.
    void pointer_left() { m_last_pointer.reset(); }

    /// A button went down or up. When the last pointer position maps to the picture, sends
    /// the button (272, 273, 274), preceded by the kind-3 input for a primary press. Other
    /// buttons send nothing. The caller treats the event as consumed either way. Returns
    /// whether anything was queued.
    bool pointer_button(pemu_ui::PointerButton button, pemu_ui::ButtonState state,
                        pemu_ui::relay::RequestEndpoint& requests);

    enum class KeyOutcome : std::uint8_t {
        NotTaken, ///< the key takes the ordinary path (not Connected, no physical code, or
                  ///< Escape while the session page is fullscreen)
        Consumed, ///< taken by the session, but the device has no such key
        Sent,     ///< taken and sent to the device
    };

    /// Offers a key press or release to the session. While Connected, every key with a
    /// physical code is taken, so the window's own shortcuts stay quiet; mapped keys are sent
    /// as Key inputs. (The caller skips keys while a confirmation dialog is open.)
    KeyOutcome key_event(const pemu_ui::KeyEvent& event, bool session_page_fullscreen,
                         pemu_ui::relay::RequestEndpoint& requests);

  private:
    void hand_over_frame(std::vector<std::uint8_t> bytes);
    [[nodiscard]] std::optional<pemu_ui::Point> map_pointer() const;

    std::uint64_t m_session_id;
    DecoderLink m_link;
    support::WorkerStatus m_status = support::WorkerStatus::connecting();
    std::optional<FrameSize> m_frame_size;
    std::optional<PictureRect> m_picture_rect;
    std::optional<pemu_ui::Point> m_last_pointer;
};

} // namespace remote::device
