#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/endpoint/EndpointId.h"
#include "platform/relay/RelayBackend.h"

namespace pemu_ui::relay {

/// A relay backend that plays a device on this machine, for tests and `remote-inspect`.
///
/// On Open it answers Waiting at once, then Connected with its screen size after
/// `connect_delay`, then streams real H.264 frames of `TestPattern` (a key frame first) at
/// `frame_rate` until Close. Every Input request is recorded. It answers to any endpoint id.
/// Frames are encoded on one thread of its own, "pemu-loopback", started at the first Open;
/// when the application falls behind (`kMaxPendingFrames` frames not yet taken) the device
/// waits instead of queueing more, as a real sender on a congested route would.
///
/// Threads: all public calls on the pumping thread. Destroying the device stops streaming;
/// its thread finishes the frame in hand and ends on its own.
class LoopbackDevice final : public RelayBackend {
  public:
    static constexpr std::size_t kMaxPendingFrames = 4;
    static constexpr std::size_t kMaxRecordedInputs = 65536;

    struct Options {
        std::uint32_t width = 640;  ///< even
        std::uint32_t height = 400; ///< even
        int frame_rate = 30;
        int key_interval = 60;
        std::chrono::milliseconds connect_delay{20};
    };

    struct RecordedInput {
        std::uint64_t session_id = 0;
        DeviceInput input;
        friend bool operator==(const RecordedInput&, const RecordedInput&) = default;
    };

    LoopbackDevice();
    explicit LoopbackDevice(const Options& options);
    ~LoopbackDevice() override;
    LoopbackDevice(const LoopbackDevice&) = delete;
    LoopbackDevice& operator=(const LoopbackDevice&) = delete;

    /// The endpoint id the loopback device presents (fixed, derived from a constant seed).
    [[nodiscard]] static pemu_endpoint::EndpointId endpoint();

    void handle(const DeviceRequest& request) override;
    void take_events(std::vector<DeviceEvent>& out) override;
    void set_event_wake(std::function<void()> wake) override;

    /// The Input requests received so far, oldest first (at most kMaxRecordedInputs).
    [[nodiscard]] std::vector<RecordedInput> received_inputs() const;
    /// Sessions opened and not yet closed.
    [[nodiscard]] std::size_t open_sessions() const;
    /// Whether a frame fell due while kMaxPendingFrames frames waited to be taken, so the
    /// device held it back; cleared by the next `take_events`. Lets a test see the device
    /// waiting for a slow application instead of sleeping and hoping it would.
    [[nodiscard]] bool holding_back_frames() const;
    /// Frame events produced so far, over all sessions.
    [[nodiscard]] std::uint64_t frames_sent() const;

    struct State;

  private:
    void open(const DeviceRequest::Open& request);

    std::shared_ptr<State> m_state;
};

} // namespace pemu_ui::relay
