#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/link/HostConnection.h"

namespace remote::host {

/// Hands authenticated peers from the accepting thread to the session thread, one at a time:
/// while a peer waits or is being served, further peers are handed back to be turned away, so
/// a second peer learns at once that the device is busy instead of waiting out its handshake.
class PeerSlot {
  public:
    /// The reason a peer is turned away while another holds the device.
    static constexpr const char* kBusyText = "Device is in a session with another peer";

    /// Accepting thread: takes `peer` when the device is free; otherwise returns it.
    [[nodiscard]] std::unique_ptr<pemu_link::HostConnection> offer(std::unique_ptr<pemu_link::HostConnection> peer);

    /// Session thread: waits for the next peer and marks the device busy until `done`;
    /// nothing once the slot is closed.
    [[nodiscard]] std::unique_ptr<pemu_link::HostConnection> take();
    void done();

    /// Ends every wait in `take`; later offers are handed back.
    void close();

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unique_ptr<pemu_link::HostConnection> m_waiting;
    bool m_busy = false;
    bool m_closed = false;
};

} // namespace remote::host
