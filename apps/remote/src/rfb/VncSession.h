#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "credentials/SecretSource.h"
#include "rfb/RfbFramebuffer.h"
#include "rfb/RfbHandshake.h"
#include "rfb/VncFrameSlot.h"
#include "rfb/VncInput.h"
#include "support/Cell.h"
#include "support/Channel.h"
#include "support/Result.h"
#include "support/Wake.h"
#include "support/WorkerStatus.h"

namespace remote::rfb {

/// Everything the worker needs, moved into its thread.
struct VncRequest {
    std::string host;
    std::uint16_t port = 0;
    /// Absent: asked through `secrets` when there is one, else empty. Never stored in a profile;
    /// see from_environment.
    std::optional<std::string> password;
    /// Where VNC Authentication's password is asked for when `password` is absent (the keyring,
    /// then the window), only once the server chooses VNC Authentication. Shared with nobody
    /// but the worker once the session starts.
    std::shared_ptr<credentials::SecretSource> secrets;
    /// What the server is asked for: the profile's picture setting.
    RfbPictureLevels picture;

    /// A request whose password is REMOTE_VNC_PASSWORD (unset or not valid UTF-8: absent).
    static VncRequest from_environment(std::string host, std::uint16_t port);
};

/// The worker's timing. The defaults are the product's; tests shorten them.
struct VncTiming {
    /// One wait for the next server message; input waits at most about this long.
    std::chrono::milliseconds read_step{100};
    /// Silence after which an incremental update request is sent.
    std::chrono::milliseconds request_interval{500};
    /// Longest wait for progress while the rest of a message is read or a message is sent.
    std::chrono::milliseconds stall_limit{30'000};
    RfbDeadlines deadlines;
};

inline constexpr std::size_t kVncInputQueueCapacity = 256;
inline constexpr const char* kVncInputBusyMessage =
    "VNC input is busy; wait for the remote desktop to catch up";
inline constexpr const char* kVncInputClosedMessage = "VNC session input channel is closed";

/// One queued command: a single input, or a key press and its release, which travel together
/// so that a full queue can never keep a key held down on the remote machine.
struct VncCommand {
    std::array<VncInput, 2> inputs{};
    std::uint8_t count = 0;
};

/// The UI side of one VNC session, kept in the controller's live-session slot. Every member
/// function is called on the UI thread and never blocks on the worker. Dropping the handle
/// closes the input queue, which is the worker's only stop signal; the thread is detached.
class VncSession {
  public:
    /// Creates the status cell (Connecting), an empty frame slot and the input queue, and starts
    /// the thread "remote-vnc". Fails with the operating system's text when no thread can be made.
    /// The worker calls `wake` (on its thread) after each status and picture it publishes;
    /// without one the UI must poll.
    [[nodiscard]] static support::Result<VncSession> start(VncRequest request, const VncTiming& timing = {},
                                                           support::Wake wake = {});

    VncSession(VncSession&&) noexcept = default;
    VncSession& operator=(VncSession&&) noexcept = default;
    VncSession(const VncSession&) = delete;
    VncSession& operator=(const VncSession&) = delete;
    ~VncSession() = default;

    /// A copy of the current status.
    [[nodiscard]] support::WorkerStatus status() const { return m_status.get(); }
    /// The status cell itself (shared), for an owner that must read the status after the
    /// handle is gone.
    [[nodiscard]] support::Cell<support::WorkerStatus> status_cell() const { return m_status; }

    /// Queues one input. Fails with kVncInputBusyMessage when 256 commands wait, or with
    /// kVncInputClosedMessage when the worker has gone.
    [[nodiscard]] support::Result<void> submit(VncInput input);
    /// Queues a key press and its release as one command (see VncCommand).
    [[nodiscard]] support::Result<void> submit_key_press(std::uint32_t keysym);

    /// The newest snapshot when it is newer than the last one taken; remembers its generation.
    [[nodiscard]] std::optional<RfbFramebuffer> take_newer_frame();
    /// The newest picture in the window's native format with the rows changed since the last
    /// one taken, when it is newer than the last picture or frame taken; remembers its
    /// generation. A view uses this or take_newer_frame, not both.
    [[nodiscard]] std::optional<VncPicture> take_newer_picture();
    /// Size of the snapshot in the frame slot, if any.
    [[nodiscard]] std::optional<std::pair<std::uint16_t, std::uint16_t>> frame_size() const {
        return m_slot.frame_size();
    }
    [[nodiscard]] std::optional<std::uint64_t> last_generation_seen() const { return m_last_generation; }
    /// The server's newest pointer shape, if it sent one.
    [[nodiscard]] std::optional<VncPointerShape> cursor() const { return m_slot.cursor(); }
    /// The remote desktop's name as the server announced it (cleaned; empty until connected).
    [[nodiscard]] std::string desktop_name() const { return m_slot.desktop_name(); }

  private:
    VncSession(support::Sender<VncCommand> input, support::Cell<support::WorkerStatus> status,
               VncFrameSlot slot)
        : m_input(std::move(input)), m_status(std::move(status)), m_slot(std::move(slot)) {}

    support::Result<void> submit_command(VncCommand command);

    support::Sender<VncCommand> m_input;
    support::Cell<support::WorkerStatus> m_status;
    VncFrameSlot m_slot;
    std::optional<std::uint64_t> m_last_generation;
};

} // namespace remote::rfb
