#include "platform/discovery/AvahiSession.h"

#include <string>

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

namespace pemu_ui::discovery {

namespace {
constexpr unsigned kReconnectMilliseconds = 100;
} // namespace

AvahiSession::AvahiSession(Hooks hooks) : m_hooks(std::move(hooks)) {}

support::Result<std::unique_ptr<AvahiSession>> AvahiSession::open(Hooks hooks) {
    std::unique_ptr<AvahiSession> session(new AvahiSession(std::move(hooks)));
    session->m_poll.reset(avahi_threaded_poll_new());
    if (!session->m_poll) {
        return support::fail("could not start the mDNS thread");
    }
    // Without NO_FAIL a missing daemon (or a missing system bus) is a quick error, which is
    // what a caller that must not wait wants to hear; the reconnecting client comes later.
    int error = 0;
    if (!session->connect(AvahiClientFlags{}, error)) {
        return support::fail(std::string("no mDNS daemon is reachable on the system bus (") + avahi_strerror(error) +
                             ")");
    }
    const AvahiPoll* api = avahi_threaded_poll_get(session->m_poll.get());
    session->m_reconnect = api->timeout_new(api, nullptr, &AvahiSession::reconnect_due, session.get());
    if (session->m_reconnect == nullptr || avahi_threaded_poll_start(session->m_poll.get()) < 0) {
        return support::fail("could not start the mDNS thread");
    }
    return session;
}

AvahiSession::~AvahiSession() {
    if (m_poll) {
        avahi_threaded_poll_stop(m_poll.get());
    }
    // The client goes before the poll it is attached to; the poll frees the timeout.
    m_client.reset();
    m_poll.reset();
}

bool AvahiSession::connect(AvahiClientFlags flags, int& error) {
    m_lost = false;
    m_client.reset(avahi_client_new(avahi_threaded_poll_get(m_poll.get()), flags, &AvahiSession::client_changed, this,
                                    &error));
    return m_client != nullptr;
}

void AvahiSession::client_changed(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<AvahiSession*>(self)->handle_state(client, state);
}

void AvahiSession::handle_state(AvahiClient* client, AvahiClientState state) {
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        if (m_hooks.on_running) {
            m_hooks.on_running(client);
        }
        return;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        if (m_hooks.on_host_changing) {
            m_hooks.on_host_changing(client);
        }
        return;
    case AVAHI_CLIENT_FAILURE:
        if (m_lost) {
            return;
        }
        m_lost = true;
        if (m_hooks.on_lost) {
            m_hooks.on_lost();
        }
        // A client cannot be released from inside its own callback: the replacement is made
        // on a later turn of the poll, a moment later so a client that fails at once cannot
        // spin. Before the thread runs (during open) nothing is due.
        if (m_reconnect != nullptr) {
            const AvahiPoll* api = avahi_threaded_poll_get(m_poll.get());
            timeval soon{};
            api->timeout_update(m_reconnect, avahi_elapse_time(&soon, kReconnectMilliseconds, 0));
        }
        return;
    case AVAHI_CLIENT_CONNECTING:
        return;
    }
}

void AvahiSession::reconnect_due(AvahiTimeout* timeout, void* self) {
    auto* session = static_cast<AvahiSession*>(self);
    const AvahiPoll* api = avahi_threaded_poll_get(session->m_poll.get());
    api->timeout_update(timeout, nullptr);
    // The new client waits on the bus for the daemon to come back and reports S_RUNNING then.
    int error = 0;
    if (!session->connect(AVAHI_CLIENT_NO_FAIL, error)) {
        // Only an out-of-memory or a lost bus gets here; try again a little later.
        constexpr unsigned kRetryMilliseconds = 1000;
        timeval later{};
        api->timeout_update(timeout, avahi_elapse_time(&later, kRetryMilliseconds, 0));
    }
}

} // namespace pemu_ui::discovery
