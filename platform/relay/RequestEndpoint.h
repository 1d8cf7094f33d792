#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/relay/DeviceRequest.h"

namespace pemu_ui::relay {

/// The toolkit's request endpoint: the application queues `DeviceRequest`s here and the
/// platform takes the whole queue at once, in order, leaving a new empty queue behind.
///
/// Threads: meant for the UI thread on both sides (the application queues while handling
/// events; the launcher drains once per loop turn, see `pump_relay`), but every call is
/// guarded, so the platform may drain from another thread as well.
class RequestEndpoint {
  public:
    /// Input requests beyond this many waiting requests are dropped, so a platform that
    /// stopped draining cannot make pointer motion grow the queue without bound. Open and
    /// Close are always queued: losing one would leave a session half open or unclosable.
    static constexpr std::size_t kMaxQueuedRequests = 4096;

    /// Appends a request. Returns false only when an Input was dropped because the queue is
    /// full.
    bool queue(DeviceRequest request);

    /// Takes every queued request, oldest first.
    [[nodiscard]] std::vector<DeviceRequest> drain();

    /// Number of requests waiting (for diagnostics and tests).
    [[nodiscard]] std::size_t pending() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<DeviceRequest> m_queue;
};

} // namespace pemu_ui::relay
