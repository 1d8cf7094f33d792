/*
 * Carries a reliable byte stream between two peers over one libnice ICE component and hands it to
 * the application as one end of a local Unix socket pair. `create` builds the agent on a private
 * GLib context, starts the loop thread, gathers candidates and keeps the local SDP; `connect`
 * passes the other socket end to the loop, parses the peer's SDP and waits until a pair is
 * selected. On the loop thread, `Agent` moves bytes: socket reads queue in `to_peer` and leave
 * through `nice_agent_send`, while `on_receive` fills `to_app` and flushes it to the socket.
 * Signal handlers update the fields under the mutex and wake the owner waiting on `changed`.
 */
#include "platform/network/IceStream.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>
#include <nice/agent.h>

#include "platform/link/Socket.h"

namespace pemu_network {

namespace {

/// The one component of the one stream: our transport needs a single byte stream.
constexpr guint kComponent = 1;
/// How much is read from the local socket at a time towards the peer.
constexpr std::size_t kChunk = 64 * 1024;
/// Bytes waiting for the agent beyond which the local socket is no longer read, so a slow
/// path slows the writer down instead of filling memory.
constexpr std::size_t kMaxPendingToPeer = 1024 * 1024;

/// A STUN or TURN server's numeric address, as libnice wants it.
support::Result<std::string> numeric_host(const ServerAddress& server, const pemu_link::StopSignal& stop,
                                          std::chrono::milliseconds limit) {
    // The lookup is bounded by both `stop` and a deadline of now plus `limit`, so a hanging
    // resolver cannot hold up `create` for longer than the gather limit.
    auto found = pemu_link::detail::resolve_for_connect({server.host, server.port}, stop,
                                                        pemu_link::detail::Clock::now() + limit);
    if (!found) {
        return support::fail("cannot look up " + server.to_string() + ": " + found.error().text);
    }
    // The first IPv4 or IPv6 entry that `getnameinfo` can print in numeric form wins; entries of
    // any other family are skipped.
    for (const addrinfo* info = found->get(); info != nullptr; info = info->ai_next) {
        if (info->ai_family != AF_INET && info->ai_family != AF_INET6) {
            continue;
        }
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(info->ai_addr, info->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) ==
            0) {
            return std::string(text);
        }
    }
    // Reached when the lookup returned no IP entries or none of them could be printed numerically.
    return support::fail("no address found for " + server.to_string());
}

} // namespace

const char* path_name(IcePath path) {
    switch (path) {
    case IcePath::Direct:
        return "direct";
    case IcePath::Reflexive:
        return "reflexive";
    case IcePath::Relayed:
        return "relayed";
    }
    // A value outside the three enumerators falls back to "direct".
    return "direct";
}

/// Everything that lives on the GLib loop. Members below `m_mutex` are shared with the owner;
/// the buffers and the watch belong to the loop thread alone once the stream is connected.
struct IceStream::Agent {
    // A private context, not the global default, so the agent's sources and the socket watch are
    // dispatched only by this loop, on `thread`.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    NiceAgent* agent = nullptr;
    guint stream_id = 0;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable changed;
    bool gathered = false;
    NiceComponentState state = NICE_COMPONENT_STATE_DISCONNECTED;
    bool selected = false;
    bool closed = false;
    IcePath path = IcePath::Direct;
    // Atomic because the loop thread adds to it while the owner reads it through `bytes_carried`
    // without taking the mutex.
    std::atomic<std::size_t> carried{0};

    // Loop thread only.
    support::UniqueFd bridge;
    GSource* watch = nullptr;
    // The condition the current `watch` waits for, so `update_watch` can keep the existing source
    // when nothing changed.
    GIOCondition watched = GIOCondition(0);
    std::deque<std::uint8_t> to_peer;
    std::deque<std::uint8_t> to_app;
    // Set once the application stopped writing or its socket failed: no more reads, and the stream
    // ends as soon as `to_peer` drains.
    bool app_closed = false;
    // One-way: once set, every pump and callback returns without touching the buffers.
    bool ended = false;

    // Relays are released while the loop still runs, since the close callback is dispatched by it;
    // only after the loop is quit and the thread joined are the watch, agent, loop and context
    // freed, so no callback can run on freed state.
    ~Agent() {
        release_relays();
        if (loop != nullptr) {
            g_main_loop_quit(loop);
        }
        if (thread.joinable()) {
            thread.join();
        }
        drop_watch();
        if (agent != nullptr) {
            g_object_unref(agent);
        }
        if (loop != nullptr) {
            g_main_loop_unref(loop);
        }
        if (context != nullptr) {
            g_main_context_unref(context);
        }
    }

    /// Gives the TURN allocations back at once (a refresh with lifetime zero) instead of
    /// leaving them to expire on the server, so a finished session holds no relay port and the
    /// relay can account for it. Waits at most kCloseLimit for the agent to say it is done.
    void release_relays() {
        static constexpr std::chrono::seconds kCloseLimit{2};
        // Without an agent or a running loop the close callback could never be dispatched, so
        // there is nothing to wait for.
        if (agent == nullptr || !thread.joinable()) {
            return;
        }
        nice_agent_close_async(
            agent,
            [](GObject*, GAsyncResult*, gpointer data) {
                auto* self = static_cast<Agent*>(data);
                std::lock_guard lock(self->mutex);
                self->closed = true;
                self->changed.notify_all();
            },
            this);
        // `closed` is the predicate, so a spurious wakeup does not cut the wait short; after
        // kCloseLimit teardown goes on whether or not the agent answered.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, kCloseLimit, [&] { return closed; });
    }

    void drop_watch() {
        if (watch != nullptr) {
            // Destroying detaches the source from the context; the unref then drops the reference
            // kept in `watch`.
            g_source_destroy(watch);
            g_source_unref(watch);
            watch = nullptr;
            watched = GIOCondition(0);
        }
    }

    /// Ends the byte stream: the local socket reads end of file, the agent stops.
    void end() {
        if (ended) {
            return;
        }
        ended = true;
        drop_watch();
        // Closing the loop's end of the pair makes the application's end read end of file.
        bridge.reset();
        to_peer.clear();
        to_app.clear();
    }

    /// Watches the local socket for what can be done now: reading while the agent keeps up,
    /// writing while bytes wait for the application.
    void update_watch() {
        if (ended || !bridge) {
            return;
        }
        int wanted = 0;
        // For example, once `to_peer` holds 1 MiB reading stops; `on_writable` later drains it and
        // calls this again, which restores G_IO_IN.
        if (!app_closed && to_peer.size() < kMaxPendingToPeer) {
            wanted |= G_IO_IN;
        }
        if (!to_app.empty()) {
            wanted |= G_IO_OUT;
        }
        const auto condition = static_cast<GIOCondition>(wanted);
        if (condition == watched && watch != nullptr) {
            return;
        }
        drop_watch();
        // With nothing wanted no source is kept; a later `on_receive` or `on_writable` calls this
        // again and builds one.
        if (wanted == 0) {
            return;
        }
        watch = g_unix_fd_source_new(bridge.get(), condition);
        // `g_unix_fd_source_new` calls back with (fd, condition, data), so `on_bridge` is cast
        // through a plain function pointer to fit the GSourceFunc slot.
        g_source_set_callback(watch, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&on_bridge)),
                              this, nullptr);
        g_source_attach(watch, context);
        watched = condition;
    }

    void flush_to_peer() {
        while (!to_peer.empty() && !ended) {
            // `nice_agent_send` needs contiguous bytes, so at most kChunk bytes are copied out of
            // the deque.
            std::vector<std::uint8_t> chunk(
                to_peer.begin(),
                to_peer.begin() + static_cast<std::ptrdiff_t>(std::min(to_peer.size(), kChunk)));
            const gint sent = nice_agent_send(agent, stream_id, kComponent, static_cast<guint>(chunk.size()),
                                              reinterpret_cast<const gchar*>(chunk.data()));
            if (sent <= 0) {
                break; // "reliable-transport-writable" says when to go on
            }
            // Only the bytes the agent accepted are erased, so after a partial send the rest stays
            // at the front for the next call.
            to_peer.erase(to_peer.begin(), to_peer.begin() + sent);
            carried += static_cast<std::size_t>(sent);
        }
        // Half-close: the application is done writing and everything it wrote was handed to the
        // agent, so the whole stream ends.
        if (app_closed && to_peer.empty()) {
            end();
        }
    }

    void flush_to_app() {
        while (!to_app.empty() && !ended && bridge) {
            std::vector<std::uint8_t> chunk(to_app.begin(),
                                            to_app.begin() +
                                                static_cast<std::ptrdiff_t>(std::min(to_app.size(), kChunk)));
            const ssize_t written =
                ::send(bridge.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written < 0) {
                // The socket is full: the rest waits in `to_app` until the G_IO_OUT watch fires;
                // any other error ends the stream.
                if (errno == EAGAIN || errno == EINTR) {
                    break;
                }
                end();
                return;
            }
            to_app.erase(to_app.begin(), to_app.begin() + written);
        }
    }

    static gboolean on_bridge(gint fd, GIOCondition condition, gpointer data) {
        auto* self = static_cast<Agent*>(data);
        // HUP and ERR also lead to `recv`, whose zero or error result is what sets `app_closed`.
        if ((condition & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0 && !self->app_closed) {
            std::uint8_t buffer[kChunk];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                self->to_peer.insert(self->to_peer.end(), buffer, buffer + got);
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                self->app_closed = true;
            }
            self->flush_to_peer();
        }
        if ((condition & G_IO_OUT) != 0) {
            self->flush_to_app();
        }
        // Taken before `update_watch`, which may destroy the current source and attach a new one.
        GSource* dispatching = g_main_current_source();
        self->update_watch();
        // update_watch replaces the watch when what it waits for changes; this source stays only
        // while it is still the current one.
        return self->watch == dispatching ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    static void on_receive(NiceAgent*, guint, guint, guint length, gchar* bytes, gpointer data) {
        auto* self = static_cast<Agent*>(data);
        if (self->ended) {
            return;
        }
        // Counted before the limit check, so bytes that then end the stream are still in the
        // total.
        self->carried += length;
        // For example, with 32 MiB minus 10 bytes waiting and 20 more arriving, the total passes
        // kMaxBuffered and the stream ends.
        if (self->to_app.size() + length > kMaxBuffered) {
            self->end();
            return;
        }
        self->to_app.insert(self->to_app.end(), bytes, bytes + length);
        self->flush_to_app();
        self->update_watch();
    }

    // Called when pseudo-TCP has room again after `nice_agent_send` refused bytes.
    static void on_writable(NiceAgent*, guint, guint, gpointer data) {
        auto* self = static_cast<Agent*>(data);
        self->flush_to_peer();
        self->update_watch();
    }

    static void on_gathered(NiceAgent*, guint, gpointer data) {
        auto* self = static_cast<Agent*>(data);
        std::lock_guard lock(self->mutex);
        self->gathered = true;
        self->changed.notify_all();
    }

    // The lock is released before `end`, which touches only loop-thread fields; a failed component
    // ends the stream so the application reads end of file.
    static void on_state(NiceAgent*, guint, guint, guint state, gpointer data) {
        auto* self = static_cast<Agent*>(data);
        {
            std::lock_guard lock(self->mutex);
            self->state = static_cast<NiceComponentState>(state);
            self->changed.notify_all();
        }
        if (state == NICE_COMPONENT_STATE_FAILED) {
            self->end();
        }
    }

    static void on_selected(NiceAgent*, guint, guint, NiceCandidate* local, NiceCandidate* remote,
                            gpointer data) {
        auto* self = static_cast<Agent*>(data);
        auto kind = [](const NiceCandidate* candidate) {
            switch (candidate->type) {
            case NICE_CANDIDATE_TYPE_RELAYED:
                return IcePath::Relayed;
            case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
            case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
                return IcePath::Reflexive;
            case NICE_CANDIDATE_TYPE_HOST:
                break;
            }
            return IcePath::Direct;
        };
        std::lock_guard lock(self->mutex);
        // IcePath orders Direct < Reflexive < Relayed, so the farther end decides: a local host
        // candidate with a remote server-reflexive one gives Reflexive.
        self->path = std::max(kind(local), kind(remote));
        self->selected = true;
        self->changed.notify_all();
    }

    // The Agent is the user data for every handler and needs no destroy notify: its destructor
    // unrefs the agent before the Agent itself goes.
    template <class F> void connect_signal(const char* name, F* handler) {
        g_signal_connect_data(agent, name, reinterpret_cast<GCallback>(handler), this, nullptr,
                              GConnectFlags(0));
    }
};

support::Result<std::unique_ptr<IceStream>> IceStream::create(bool controlling, const IceServers& servers,
                                                              const pemu_link::StopSignal& stop,
                                                              const IceLimits& limits) {
    // Every failure below returns early, and the stream's destructor then tears down whatever of
    // the Agent was already started.
    std::unique_ptr<IceStream> stream(new IceStream());
    stream->m_limits = limits;
    stream->m_agent = std::make_unique<Agent>();
    Agent& a = *stream->m_agent;
    a.context = g_main_context_new();
    a.loop = g_main_loop_new(a.context, FALSE);
    // Consent freshness (RFC 7675) ends the stream when the peer stops answering, as TCP
    // keep-alive does for a direct connection: a vanished peer must not hold a session.
    a.agent = nice_agent_new_full(
        a.context, NICE_COMPATIBILITY_RFC5245,
        static_cast<NiceAgentOption>(NICE_AGENT_OPTION_RELIABLE | NICE_AGENT_OPTION_CONSENT_FRESHNESS));
    if (a.agent == nullptr) {
        return support::fail("cannot start an ICE agent");
    }
    // UDP only: pseudo-TCP over a UDP pair is what crosses NATs; ICE-TCP would add candidates
    // that rarely help and a second reliable layer.
    g_object_set(a.agent, "controlling-mode", controlling ? TRUE : FALSE, "ice-tcp", FALSE, nullptr);
    // Each entry must be a numeric IP address; a host name is refused rather than looked up.
    for (const auto& local : servers.local_addresses) {
        NiceAddress address;
        nice_address_init(&address);
        if (!nice_address_set_from_string(&address, local.c_str())) {
            return support::fail("\"" + local + "\" is not an IP address");
        }
        nice_agent_add_local_address(a.agent, &address);
    }
    if (servers.stun) {
        // The STUN lookup gets its own `limits.gather` bound, separate from the gathering wait
        // below.
        auto host = numeric_host(*servers.stun, stop, limits.gather);
        if (!host) {
            return support::fail("the STUN server: " + host.error());
        }
        g_object_set(a.agent, "stun-server", host->c_str(), "stun-server-port", guint{servers.stun->port},
                     nullptr);
    }
    a.stream_id = nice_agent_add_stream(a.agent, 1);
    if (a.stream_id == 0) {
        return support::fail("cannot add an ICE stream");
    }
    nice_agent_set_stream_name(a.agent, a.stream_id, "application");
    // Relay info is set per stream and component, so it can only come after
    // `nice_agent_add_stream`.
    if (servers.turn) {
        auto host = numeric_host(servers.turn->server, stop, limits.gather);
        if (!host) {
            return support::fail("the TURN server: " + host.error());
        }
        if (!nice_agent_set_relay_info(a.agent, a.stream_id, kComponent, host->c_str(),
                                       servers.turn->server.port, servers.turn->user.c_str(),
                                       servers.turn->password.c_str(), NICE_RELAY_TYPE_TURN_UDP)) {
            return support::fail("cannot use the TURN server " + servers.turn->server.to_string());
        }
    }
    // Handlers are connected before the loop thread starts and before gathering, so no signal can
    // be missed.
    a.connect_signal("candidate-gathering-done", &Agent::on_gathered);
    a.connect_signal("component-state-changed", &Agent::on_state);
    a.connect_signal("new-selected-pair-full", &Agent::on_selected);
    a.connect_signal("reliable-transport-writable", &Agent::on_writable);
    // Received bytes are delivered to `on_receive` on the private context, that is on the loop
    // thread.
    nice_agent_attach_recv(a.agent, a.stream_id, kComponent, a.context, &Agent::on_receive, &a);
    a.thread = std::thread([&a] {
        pthread_setname_np(pthread_self(), "pemu-ice");
        g_main_context_push_thread_default(a.context);
        g_main_loop_run(a.loop);
        g_main_context_pop_thread_default(a.context);
    });
    // Gathering starts only once the loop runs, since its completion arrives as a signal
    // dispatched by that loop.
    if (!nice_agent_gather_candidates(a.agent, a.stream_id)) {
        return support::fail("cannot gather ICE candidates");
    }
    {
        // Waits in steps of at most 50 ms so a stop request, which nothing notifies, is noticed;
        // the loop breaks only when a timeout coincides with the deadline having passed.
        const auto deadline = std::chrono::steady_clock::now() + limits.gather;
        std::unique_lock lock(a.mutex);
        while (!a.gathered && !stop.requested()) {
            if (a.changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                                  std::chrono::milliseconds(50))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= deadline) {
                break;
            }
        }
        if (stop.requested()) {
            return support::fail("stopped while gathering ICE candidates");
        }
        if (!a.gathered) {
            return support::fail("gathering ICE candidates took longer than " +
                                 std::to_string(limits.gather.count()) + " ms");
        }
    }
    // The text holds the credentials and candidates; it is copied into the string and the GLib
    // buffer freed.
    gchar* sdp = nice_agent_generate_local_sdp(a.agent);
    if (sdp == nullptr) {
        return support::fail("cannot describe the ICE candidates");
    }
    stream->m_local_description = sdp;
    g_free(sdp);
    return stream;
}

support::Result<support::UniqueFd> IceStream::connect(const std::string& remote,
                                                      const pemu_link::StopSignal& stop) {
    Agent& a = *m_agent;
    int pair[2] = {-1, -1};
    // Both ends are non-blocking: the loop must never block on its end, and the application gets
    // the non-blocking socket the header promises.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        return support::fail(std::string("cannot make a local socket pair: ") + std::strerror(errno));
    }
    // `app` goes back to the caller only on success; every failure below closes it on return.
    support::UniqueFd app(pair[0]);
    // Handed over before the checks start, through the loop, so the loop thread alone owns it.
    struct Handover {
        Agent* agent;
        int fd;
    };
    // Heap-owned because the callback runs later on the loop thread; the destroy notify frees it
    // and closes the fd when the handover never took it.
    auto* handover = new Handover{&a, pair[1]};
    g_main_context_invoke_full(
        a.context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* h = static_cast<Handover*>(data);
            h->agent->bridge = support::UniqueFd(h->fd);
            h->fd = -1;
            // Whatever the peer sent before the socket was handed over waits in to_app.
            h->agent->flush_to_app();
            h->agent->update_watch();
            return G_SOURCE_REMOVE;
        },
        handover,
        [](gpointer data) {
            auto* h = static_cast<Handover*>(data);
            if (h->fd >= 0) {
                ::close(h->fd);
            }
            delete h;
        });
    // The result counts parsed candidates, so a description with none is refused like an
    // unparsable one.
    if (nice_agent_parse_remote_sdp(a.agent, remote.c_str()) <= 0) {
        return support::fail("the peer's ICE description is unusable");
    }
    const auto deadline = std::chrono::steady_clock::now() + m_limits.connect;
    std::unique_lock lock(a.mutex);
    for (;;) {
        if (stop.requested()) {
            return support::fail("stopped while checking ICE candidates");
        }
        if (a.state == NICE_COMPONENT_STATE_FAILED) {
            return support::fail("no ICE candidate pair reached the peer");
        }
        // Both are needed: a selected pair alone is not enough until the component reports ready
        // or connected.
        if (a.selected &&
            (a.state == NICE_COMPONENT_STATE_READY || a.state == NICE_COMPONENT_STATE_CONNECTED)) {
            return app;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return support::fail("no ICE candidate pair reached the peer within " +
                                 std::to_string(m_limits.connect.count()) + " ms");
        }
        // Short steps so that a stop request, which has no hook into this wait, is seen soon.
        a.changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
    }
}

IcePath IceStream::path() const {
    // `path` is written by `on_selected` on the loop thread, so it is read under the same mutex.
    std::lock_guard lock(m_agent->mutex);
    return m_agent->path;
}

std::size_t IceStream::bytes_carried() const {
    return m_agent->carried.load();
}

// The Agent's destructor does the teardown, after which the application's socket reads end of
// file.
IceStream::~IceStream() = default;

} // namespace pemu_network
