#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/link/HostConnection.h"
#include "support/UniqueFd.h"

namespace remote::host {

/// Receives a peer's messages on a thread of its own ("remote-host-recv"), so the session loop
/// can wait on the screen, the peer and a stop request in one poll: every message, and the end
/// of the connection, makes `fd` readable. Created and read on the session thread; the
/// connection must outlive the inbox.
class ClientInbox {
  public:
    /// Starts receiving; fails when the wake descriptor or the thread cannot be made.
    [[nodiscard]] static support::Result<std::unique_ptr<ClientInbox>>
    start(pemu_link::HostConnection& connection);

    ~ClientInbox();
    ClientInbox(const ClientInbox&) = delete;
    ClientInbox& operator=(const ClientInbox&) = delete;

    /// Readable while messages wait or once the connection ended.
    [[nodiscard]] int fd() const { return m_wake.get(); }

    /// The next waiting message, if any; clears the wake-up once the queue is empty.
    [[nodiscard]] std::optional<pemu_link::client::Message> take();

    /// Why the connection ended, once it did (the peer left, tampering, a time limit).
    [[nodiscard]] std::optional<std::string> ended() const;

    /// Drops the input the peer sent so far: what is queued and what the system already holds
    /// for us unread, so input sent before the peer was let in is never applied. Other messages
    /// stay queued. Session thread; waits for the receiving thread (at most one receive slice).
    void discard_received_input();

  private:
    /// Queued messages beyond this mean the peer sends faster than the screen can take them;
    /// the connection is ended rather than buffering without bound.
    static constexpr std::size_t kMaxQueued = 4096;

    ClientInbox(pemu_link::HostConnection& connection, support::UniqueFd wake)
        : m_connection(connection), m_wake(std::move(wake)) {}
    void run();
    void signal();
    /// Receiving thread: records why the connection ended and releases everyone waiting on it.
    void end(std::string why);
    /// Receiving thread: reads what is already there and drops its input. False when the
    /// connection ended meanwhile.
    bool discard_waiting_input();

    pemu_link::HostConnection& m_connection;
    support::UniqueFd m_wake;
    std::atomic<bool> m_quit{false};
    mutable std::mutex m_mutex;
    std::deque<pemu_link::client::Message> m_queue;
    std::optional<std::string> m_ended;
    bool m_discard_requested = false;
    std::condition_variable m_discarded;
    std::thread m_thread;
};

} // namespace remote::host
