#pragma once

#include <functional>
#include <memory>

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/watch.h>

#include "support/CDeleter.h"
#include "support/Result.h"

namespace pemu_ui::discovery {

using ThreadedPollPtr = support::CHandle<AvahiThreadedPoll, &avahi_threaded_poll_free>;
using ClientPtr = support::CHandle<AvahiClient, &avahi_client_free>;

/// One connection to the mDNS daemon, run on a thread of its own, that survives a daemon
/// restart: when the daemon goes away, the owner hears `on_lost`, and when it is back (a new
/// client waits for it on the bus), `on_running` again.
///
/// Threads: the hooks run on the session's thread with the session lock held, and may use the
/// client they are given until the next `on_lost`. Everything the daemon created for that
/// client (groups, browsers, resolvers) is released with it: after `on_lost` the owner forgets
/// those pointers without freeing them. Other threads take `lock()` before touching anything
/// the hooks touch. Destroy the session before what its hooks refer to.
class AvahiSession {
  public:
    struct Hooks {
        /// The daemon runs: (re)create what the owner publishes or browses.
        std::function<void(AvahiClient*)> on_running;
        /// The daemon's host name is being (re)registered: withdraw until running again.
        std::function<void(AvahiClient*)> on_host_changing;
        /// The daemon went away; the client and all it holds are about to be released.
        std::function<void()> on_lost;
    };

    /// Connects to the daemon on the system bus and starts the session's thread. Fails, quickly
    /// and without waiting on the bus, when no daemon is reachable right now. The hooks may run
    /// before this returns (on the calling thread, before the session's thread starts).
    [[nodiscard]] static support::Result<std::unique_ptr<AvahiSession>> open(Hooks hooks);

    AvahiSession(const AvahiSession&) = delete;
    AvahiSession& operator=(const AvahiSession&) = delete;
    /// Stops the thread, then releases the client and everything it holds. Not from a hook.
    ~AvahiSession();

    /// Holds the session lock: hooks do not run meanwhile.
    class Lock {
      public:
        explicit Lock(AvahiThreadedPoll* poll) : m_poll(poll) { avahi_threaded_poll_lock(m_poll); }
        ~Lock() { avahi_threaded_poll_unlock(m_poll); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        AvahiThreadedPoll* m_poll;
    };
    [[nodiscard]] Lock lock() const { return Lock(m_poll.get()); }

  private:
    explicit AvahiSession(Hooks hooks);
    static void client_changed(AvahiClient* client, AvahiClientState state, void* self);
    static void reconnect_due(AvahiTimeout* timeout, void* self);
    void handle_state(AvahiClient* client, AvahiClientState state);
    [[nodiscard]] bool connect(AvahiClientFlags flags, int& error);

    Hooks m_hooks;
    ThreadedPollPtr m_poll;
    ClientPtr m_client;
    AvahiTimeout* m_reconnect = nullptr; // owned by the poll
    bool m_lost = false;
};

} // namespace pemu_ui::discovery
