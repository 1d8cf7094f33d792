#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/link/HostConnection.h"
#include "support/UniqueFd.h"

namespace remote::host {

/// Hands authenticated peers from the handshake threads to the session thread, one at a time:
/// while a peer waits or is being served, further peers are handed back to be turned away, so
/// a second peer learns at once that the device is busy instead of waiting out its handshake.
/// One exception: a pinned peer (one in the allow list) pre-empts a peer that is not pinned and
/// is still waiting for consent, so a stranger cannot hold the screen away from its owner by
/// leaving the question open.
///
/// Threads: `offer` from the handshake threads; `take`, `admitted`, `done` on the session thread;
/// `close` and `stop_current` from any thread.
class PeerSlot {
  public:
    /// The reason a peer is turned away (or pre-empted) while another holds the device.
    static constexpr const char* kBusyText = "Device is in a session with another peer";

    PeerSlot();

    /// Takes `peer` when the device is free, or when `pinned` and the peer waiting for consent
    /// is not (that one's `preempt_fd` turns readable); otherwise returns it.
    [[nodiscard]] std::unique_ptr<pemu_link::HostConnection>
    offer(std::unique_ptr<pemu_link::HostConnection> peer, bool pinned);

    /// Session thread: waits for the next peer and marks the device busy until `done`; nothing
    /// once the slot is closed. The peer stays owned by the caller but known to the slot, for
    /// `stop_current`, until `done`.
    [[nodiscard]] std::unique_ptr<pemu_link::HostConnection> take();
    /// Readable once the peer taken last is pre-empted by a pinned one.
    [[nodiscard]] int preempt_fd() const { return m_preempt.get(); }
    /// Session thread: the peer taken last was let in and can no longer be pre-empted. False
    /// when it was pre-empted meanwhile (it must then be turned away).
    [[nodiscard]] bool admitted();
    /// Session thread: the peer taken last is finished with; a pre-empting peer becomes next.
    void done();

    /// Ends every wait in `take`; later offers are handed back.
    void close();

    /// Stops the connection of the peer being served, if any, which fails any send or receive
    /// blocked on it (a peer that stopped reading holds the session thread in a send).
    void stop_current();

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unique_ptr<pemu_link::HostConnection> m_waiting;
    std::unique_ptr<pemu_link::HostConnection> m_next; ///< a pinned peer pre-empting the current one
    pemu_link::HostConnection* m_current = nullptr;    ///< owned by the session thread
    bool m_current_pinned = false;
    bool m_waiting_pinned = false;
    bool m_asking = false; ///< the current peer has not been let in yet
    bool m_busy = false;
    bool m_closed = false;
    support::UniqueFd m_preempt;
};

} // namespace remote::host
