/*
 * Runs each device session on its own thread. `open` gathers the device's addresses and an
 * optional rendezvous plan, then starts `run_session`, which connects to the first address that
 * proves the pinned id and turns host messages into events. The application thread reaches
 * sessions only through Shared: `handle` queues inputs or marks a session closing, `take_events`
 * drains the events and resets the frame count, and the wake callback signals that events wait. A
 * session thread sets `finished` as its last act. The next request then joins it in
 * `reap_finished`, and the destructor stops and joins the rest.
 */
#include "platform/relay/LinkRelay.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <system_error>

#include "platform/link/ClientConnection.h"
#include "platform/relay/DeviceAddresses.h"
#include "support/Overloaded.h"
#include "support/Warn.h"

namespace pemu_ui::relay {

using pemu_link::ClientConnection;
using pemu_link::ConnectFailure;

// State shared by the application thread and every session thread. Its lists, count and callbacks
// are touched only under `mutex`. `changed` is notified when frames are taken, when input or Close
// is queued, and at shutdown, which releases `wait_for_room`.
struct LinkRelay::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DeviceEvent> events;
    // Frames pushed since the last `take_events`, summed over all sessions, so a lagging
    // application pauses the reading of every session.
    std::size_t pending_frames = 0;
    // Called outside the lock after each pushed event. The destructor clears it so shutdown events
    // reach no one.
    std::function<void()> wake;
    std::function<void(const std::string&)> report;
    // Texts already reported; each distinct text reaches `report` once for the relay's lifetime.
    std::set<std::string> reported;
};

// One session's plan and its link to its thread. The relay and the thread share it through
// shared_ptr, so it outlives whichever side lets go first.
struct LinkRelay::Session {
    Session(std::uint64_t session_id, const pemu_endpoint::EndpointId& pinned)
        : id(session_id), endpoint(pinned) {}

    std::uint64_t id = 0;
    pemu_endpoint::EndpointId endpoint;
    /// Tried in this order: each address with where it came from ("address", "lan").
    std::vector<std::pair<std::string, std::string>> addresses;
    /// Tried after every address failed, when the network settings name a rendezvous.
    std::optional<pemu_network::MeetingPlan> meeting;
    pemu_link::ClientLimits limits;
    // How long each receive waits before the stream loop turns again to send queued input.
    std::chrono::milliseconds receive_slice{};
    // Session thread only: the address that proved the id.
    std::string address;
    // Requested by a Close that comes while still connecting, and by the destructor. Connect
    // attempts are given it, and `stream` checks it.
    std::shared_ptr<pemu_link::StopSignal> stop;
    // Guarded by Shared::mutex.
    std::deque<DeviceInput> inputs;
    // Set by Close or the destructor. From then on `push` drops every event of this session, and
    // the thread sends Close on its next turn.
    bool closing = false;
    bool finished = false;
    // Set only while `stream` runs, so `handle` can wake the connection. It is null while
    // connecting and after the end.
    ClientConnection* connection = nullptr;
    std::string path; ///< how the connection reached the device, once it did
};

namespace {

using Shared = LinkRelay::Shared;
using Session = LinkRelay::Session;

// Adds an event unless the application already closed the session, then wakes the loop.
void push(Shared& shared, const Session& session, decltype(DeviceEvent::value) value) {
    // The callback is copied under the lock and called after releasing it, so a wake that calls
    // back into the relay does not find the mutex held.
    std::function<void()> wake;
    {
        std::lock_guard lock(shared.mutex);
        if (session.closing) {
            return;
        }
        // Only frames count toward the backlog that pauses reading; other events never make a
        // session wait.
        if (std::holds_alternative<DeviceEvent::Frame>(value)) {
            ++shared.pending_frames;
        }
        shared.events.push_back(DeviceEvent{session.id, std::move(value)});
        wake = shared.wake;
    }
    if (wake) {
        wake();
    }
}

void report_once(Shared& shared, const std::string& text) {
    std::function<void(const std::string&)> report;
    {
        std::lock_guard lock(shared.mutex);
        // insert reports false for a text already in the set, so repeats stay silent.
        if (!shared.reported.insert(text).second) {
            return;
        }
        report = shared.report;
    }
    // Called outside the lock; the constructor always sets `report`.
    report(text);
}

DisconnectReason relay_lost() {
    return DisconnectReason::of(DisconnectReason::Kind::RelayDisconnected);
}

// Maps the host's reason: Refused becomes TargetRevoked and Shutdown becomes TargetDisconnected.
// Other becomes its own text, or TargetDisconnected when the host sent no text.
DisconnectReason reason_of(const pemu_link::host::Disconnected& message) {
    using Reason = pemu_link::host::Disconnected::Reason;
    switch (message.reason) {
    case Reason::Refused:
        return DisconnectReason::of(DisconnectReason::Kind::TargetRevoked);
    case Reason::Shutdown:
        return DisconnectReason::of(DisconnectReason::Kind::TargetDisconnected);
    case Reason::Other:
        break;
    }
    return message.text.empty() ? DisconnectReason::of(DisconnectReason::Kind::TargetDisconnected)
                                : DisconnectReason::other(message.text);
}

// Sends what the application queued. Returns false when the session is over (Close sent, or
// the transport failed, which `failed` then says).
bool send_queued(Shared& shared, Session& session, ClientConnection& connection, bool& failed) {
    // Inputs are swapped out under the lock and sent without it, so the application can keep
    // queuing while the socket is busy.
    std::deque<DeviceInput> inputs;
    bool closing = false;
    {
        std::lock_guard lock(shared.mutex);
        inputs.swap(session.inputs);
        closing = session.closing;
    }
    for (const auto& input : inputs) {
        // A failed send ends the session as relay lost, and the rest of this batch is discarded.
        if (!connection.send(pemu_link::client::Input{input})) {
            failed = true;
            return false;
        }
    }
    if (closing) {
        // The result is ignored because the session ends either way. No Disconnected follows,
        // since `closing` already makes `push` drop events.
        static_cast<void>(connection.send(pemu_link::client::Close{}));
        return false;
    }
    return true;
}

// Waits while the application has not taken enough frames, unless something else needs the
// thread (input, Close, stop).
void wait_for_room(Shared& shared, Session& session) {
    std::unique_lock lock(shared.mutex);
    // With kMaxPendingFrames frames not yet taken, the thread sleeps here until `take_events`
    // resets the count. Queued input, Close or a stop still wake it, because those must be handled
    // even while the application lags.
    shared.changed.wait(lock, [&] {
        return shared.pending_frames < LinkRelay::kMaxPendingFrames || session.closing ||
               !session.inputs.empty() || session.stop->requested();
    });
}

// Turns the host's messages into events until the session ends.
void stream(Shared& shared, Session& session, ClientConnection& connection) {
    // Each turn sends queued input and Close first, then waits for room, then receives for at most
    // `receive_slice`.
    for (;;) {
        bool failed = false;
        if (!send_queued(shared, session, connection, failed)) {
            if (failed) {
                push(shared, session, DeviceEvent::Disconnected{relay_lost()});
            }
            return;
        }
        wait_for_room(shared, session);
        auto received = connection.receive(session.receive_slice);
        if (!received) {
            // A failed receive after a stop request is the expected end, so it is neither reported
            // nor shown.
            if (!session.stop->requested()) {
                report_once(shared, "device link to " + session.address + ": " + received.error());
                push(shared, session, DeviceEvent::Disconnected{relay_lost()});
            }
            return;
        }
        // An empty message means the slice ran out; the loop sends input and receives again.
        if (!received->has_value()) {
            continue;
        }
        // Only a host Disconnected ends the stream. Frame bytes are moved into the event.
        const bool ended = std::visit(
            support::Overloaded{
                [&](pemu_link::host::Waiting&) {
                    push(shared, session, DeviceEvent::Waiting{});
                    return false;
                },
                [&](pemu_link::host::Connected& connected) {
                    push(shared, session, DeviceEvent::Connected{connected.width, connected.height});
                    return false;
                },
                [&](pemu_link::host::Frame& frame) {
                    push(shared, session, DeviceEvent::Frame{std::move(frame.bytes)});
                    return false;
                },
                [&](pemu_link::host::Disconnected& disconnected) {
                    push(shared, session, DeviceEvent::Disconnected{reason_of(disconnected)});
                    return true;
                },
            },
            **received);
        if (ended) {
            return;
        }
    }
}

// Connects to the session's addresses in turn until one proves the pinned id. Each address
// that fails for a reason of the transport is reported. When none leads to the device, the
// failure is the first refusal of the id if every address answered with one (a device that
// is not what it claims is what the user must hear of), otherwise a transport failure.
tl::expected<std::unique_ptr<ClientConnection>, ConnectFailure>
connect_any(Shared& shared, Session& session, const pemu_endpoint::Identity& identity) {
    // The first failure of each kind is kept; later failures only feed the report.
    std::optional<ConnectFailure> wrong_identity;
    std::optional<ConnectFailure> unreachable;
    auto note = [&](const ConnectFailure& failure) {
        if (failure.kind == ConnectFailure::Kind::WrongIdentity) {
            wrong_identity = wrong_identity.value_or(failure);
        } else {
            report_once(shared, "device link: " + failure.text);
            unreachable = unreachable.value_or(failure);
        }
    };
    // `session.address` belongs to the session thread alone. `path` is also read by `path_of` on
    // the application thread, so only it is written under the lock.
    auto connected = [&](const std::string& address, const std::string& path) {
        session.address = address;
        std::lock_guard lock(shared.mutex);
        session.path = path;
    };
    for (const auto& [address, origin] : session.addresses) {
        auto connection =
            ClientConnection::connect(identity, session.endpoint, address, session.stop, session.limits);
        if (connection) {
            connected(address, origin);
            return connection;
        }
        // A stopped attempt ends the search at once, and neither later addresses nor the
        // rendezvous are tried.
        if (connection.error().kind == ConnectFailure::Kind::Stopped) {
            return connection;
        }
        note(connection.error());
    }
    // The rendezvous is tried only after every direct address failed. Its path name becomes both
    // the shown address and the session path.
    if (session.meeting) {
        auto met = pemu_network::meet_through_rendezvous(identity, session.endpoint, *session.meeting,
                                                         session.stop, session.limits);
        if (met) {
            const std::string path = pemu_network::path_name(met->path);
            connected("rendezvous (" + path + ")", path);
            return std::move(met->connection);
        }
        if (met.error().kind == ConnectFailure::Kind::Stopped) {
            return tl::unexpected(met.error());
        }
        note(met.error());
    }
    // Suppose address A refuses the id and address B is unreachable: the result is B's failure. If
    // A and B both refuse, the result is A's refusal. If nothing was tried, the result is
    // Unreachable "no address".
    if (unreachable || !wrong_identity) {
        return tl::unexpected(
            unreachable.value_or(ConnectFailure{ConnectFailure::Kind::Unreachable, "no address"}));
    }
    return tl::unexpected(*wrong_identity);
}

void run_session(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Session>& session,
                 const std::shared_ptr<const pemu_endpoint::Identity>& identity) {
    // The thread name shows in debuggers and process listings; the call's result is ignored.
    pthread_setname_np(pthread_self(), "pemu-link");
    auto connection = connect_any(*shared, *session, *identity);
    if (!connection) {
        const auto& failure = connection.error();
        // A wrong identity is shown in its own words so the user learns that the device is not the
        // pinned one. A stopped attempt shows nothing.
        if (failure.kind == ConnectFailure::Kind::WrongIdentity) {
            push(*shared, *session, DeviceEvent::Disconnected{DisconnectReason::other(failure.text)});
        } else if (failure.kind != ConnectFailure::Kind::Stopped) {
            push(*shared, *session, DeviceEvent::Disconnected{relay_lost()});
        }
    } else {
        {
            std::lock_guard lock(shared->mutex);
            // Published under the lock so `handle` can wake the receive. It is cleared while the
            // connection still exists, before `finished` is set.
            session->connection = connection->get();
        }
        stream(*shared, *session, **connection);
        std::lock_guard lock(shared->mutex);
        session->connection = nullptr;
    }
    std::lock_guard lock(shared->mutex);
    // This is the thread's last write; `reap_finished` and `running_sessions` read it to tell an
    // ended thread.
    session->finished = true;
}

std::string short_id(const pemu_endpoint::EndpointId& id) {
    // The first 12 characters of the id text, used to name the device in a message.
    return id.to_string().substr(0, 12);
}

} // namespace

LinkRelay::LinkRelay(const discovery::DeviceDirectory& directory, Options options)
    : m_directory(directory), m_options(std::move(options)), m_shared(std::make_shared<Shared>()) {
    // Without a report callback in the options, problems go to `support::warn`.
    m_shared->report =
        m_options.report ? m_options.report : [](const std::string& text) { support::warn(text); };
}

LinkRelay::~LinkRelay() {
    {
        std::lock_guard lock(m_shared->mutex);
        // Cleared first, so nothing pushed during shutdown calls into the application.
        m_shared->wake = nullptr;
        for (auto& [session, thread] : m_threads) {
            // `closing` makes `push` drop further events, and the stop request ends connect
            // attempts and the stream loop ahead of the joins below.
            session->closing = true;
            session->stop->request();
        }
    }
    m_shared->changed.notify_all();
    for (auto& [session, thread] : m_threads) {
        thread.join();
    }
}

void LinkRelay::report_once(const std::string& text) {
    pemu_ui::relay::report_once(*m_shared, text);
}

std::vector<std::pair<std::string, std::string>>
LinkRelay::find_addresses(const pemu_endpoint::EndpointId& endpoint, std::string& settings_path) {
    // An empty `addresses_path` means the default file. With no default either, the user's table
    // is skipped.
    settings_path = m_options.addresses_path.empty() ? DeviceAddresses::default_path().value_or("")
                                                     : m_options.addresses_path;
    std::vector<std::pair<std::string, std::string>> addresses;
    // `directory_only` skips the user's table, leaving only the addresses the directory announces.
    if (!settings_path.empty() && !m_options.directory_only) {
        auto table = DeviceAddresses::load(settings_path);
        if (!table) {
            // Load failures and malformed lines are each reported once, and the session still goes
            // on with the directory's addresses.
            report_once(table.error());
        } else {
            for (const auto& problem : table->problems) {
                report_once(problem);
            }
            if (auto address = table->address_of(endpoint)) {
                addresses.emplace_back(std::move(*address), "address");
            }
        }
    }
    // The user's own line goes first; what the network announces follows, each address once.
    for (auto& address : m_directory.addresses_of(endpoint)) {
        // This is an exact text match, so one host written two ways is tried twice.
        const bool known = std::any_of(addresses.begin(), addresses.end(),
                                       [&](const auto& entry) { return entry.first == address; });
        if (!address.empty() && !known) {
            addresses.emplace_back(std::move(address), m_options.directory_origin);
        }
    }
    return addresses;
}

std::optional<pemu_network::MeetingPlan> LinkRelay::find_meeting() {
    // A plan given in the options takes precedence over the settings file, even when
    // `directory_only` is set.
    if (m_options.meeting) {
        return m_options.meeting;
    }
    if (m_options.directory_only) {
        return std::nullopt;
    }
    const std::string path = m_options.network_path.empty()
                                 ? pemu_network::NetworkSettings::default_path().value_or("")
                                 : m_options.network_path;
    if (path.empty()) {
        return std::nullopt;
    }
    auto settings = pemu_network::NetworkSettings::load(path);
    if (!settings) {
        report_once(settings.error());
        return std::nullopt;
    }
    for (const auto& problem : settings->problems) {
        report_once(problem);
    }
    // Problems in the file are reported, yet a plan is still built from the values that were read.
    return pemu_network::MeetingPlan::from(*settings);
}

void LinkRelay::open(const DeviceRequest::Open& request) {
    // A repeated Open for a session id still held is ignored, and no second Waiting is pushed.
    if (m_sessions.contains(request.session_id)) {
        return;
    }
    auto session = std::make_shared<Session>(request.session_id, request.endpoint);
    session->limits = m_options.limits;
    session->receive_slice = m_options.receive_slice;
    // Waiting goes out before any failure below, so a session that cannot start shows Waiting
    // followed by Disconnected.
    push(*m_shared, *session, DeviceEvent::Waiting{});
    auto fail = [&](DisconnectReason reason) {
        push(*m_shared, *session, DeviceEvent::Disconnected{std::move(reason)});
    };

    std::string settings_path;
    session->addresses = find_addresses(request.endpoint, settings_path);
    session->meeting = find_meeting();
    if (session->addresses.empty() && !session->meeting) {
        fail(DisconnectReason::other(
            "No address is known for device " + short_id(request.endpoint) + "; add a line \"" +
            request.endpoint.to_string() + " HOST:PORT\" to " +
            (settings_path.empty() ? std::string("the device address settings") : settings_path)));
        return;
    }
    // The identity is loaded or created on the first Open that needs it, then kept in the options
    // for later sessions.
    if (!m_options.identity) {
        auto path = pemu_endpoint::Identity::default_path();
        auto identity = path ? pemu_endpoint::Identity::load_or_create(*path)
                             : support::Result<pemu_endpoint::Identity>(support::fail(path.error()));
        if (!identity) {
            fail(DisconnectReason::other("This machine's endpoint identity is unavailable: " +
                                         identity.error()));
            return;
        }
        m_options.identity = std::make_shared<const pemu_endpoint::Identity>(std::move(*identity));
    }
    auto stop = pemu_link::StopSignal::create();
    if (!stop) {
        fail(DisconnectReason::other("could not start the device link: " + stop.error()));
        return;
    }
    session->stop = std::move(*stop);
    // The session is recorded only once its thread has started. If the thread cannot start, the
    // session ends with Disconnected, and a later Open of the same id may try again.
    try {
        std::thread thread([shared = m_shared, session, identity = m_options.identity] {
            run_session(shared, session, identity);
        });
        m_threads.emplace_back(session, std::move(thread));
        m_sessions.emplace(request.session_id, session);
    } catch (const std::system_error& error) {
        fail(DisconnectReason::other(std::string("could not start the device link: ") +
                                     error.code().message()));
    }
}

void LinkRelay::reap_finished() {
    // Finished threads are joined on the application thread. The lock is held only for the check,
    // because the exiting thread took the lock itself to set `finished`.
    std::erase_if(m_threads, [&](auto& entry) {
        {
            std::lock_guard lock(m_shared->mutex);
            if (!entry.first->finished) {
                return false;
            }
        }
        entry.second.join();
        return true;
    });
    // Sessions whose thread ended are forgotten too, so a later Open of the same id starts afresh;
    // a Close has already erased its own entry.
    std::erase_if(m_sessions, [&](const auto& entry) {
        std::lock_guard lock(m_shared->mutex);
        return entry.second->finished;
    });
}

void LinkRelay::handle(const DeviceRequest& request) {
    // Each request reaps ended sessions first, so an Input or Close for one of them finds nothing
    // and is ignored.
    reap_finished();
    if (const auto* open_request = std::get_if<DeviceRequest::Open>(&request.value)) {
        open(*open_request);
        return;
    }
    auto it = m_sessions.find(request.session_id());
    if (it == m_sessions.end()) {
        return;
    }
    auto& session = *it->second;
    {
        std::lock_guard lock(m_shared->mutex);
        if (const auto* input = std::get_if<DeviceRequest::Input>(&request.value)) {
            // Once kMaxQueuedInputs inputs wait unsent, newer inputs are dropped and the queued
            // ones kept.
            if (session.inputs.size() >= kMaxQueuedInputs) {
                return; // dropped: a stalled link must not grow the queue, nor end the session
            }
            session.inputs.push_back(input->input);
        } else {
            // A Close on a connected session is sent by the thread on its next turn. The map entry
            // is erased below, while the thread's shared_ptr keeps the Session alive.
            session.closing = true;
            if (session.connection == nullptr) {
                // Still connecting: nothing to say goodbye on, so the attempt just stops.
                session.stop->request();
            }
        }
        // Wakes the connection so the thread can get to the queued input or Close.
        if (session.connection != nullptr) {
            session.connection->wake();
        }
    }
    // This also releases a thread waiting in `wait_for_room`.
    m_shared->changed.notify_all();
    if (std::holds_alternative<DeviceRequest::Close>(request.value)) {
        m_sessions.erase(it);
    }
}

void LinkRelay::take_events(std::vector<DeviceEvent>& out) {
    {
        std::lock_guard lock(m_shared->mutex);
        for (auto& event : m_shared->events) {
            out.push_back(std::move(event));
        }
        m_shared->events.clear();
        // Every pending frame has just been handed over, so the count restarts at zero and paused
        // sessions read again.
        m_shared->pending_frames = 0;
    }
    m_shared->changed.notify_all();
}

void LinkRelay::set_event_wake(std::function<void()> wake) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->wake = std::move(wake);
}

std::optional<std::string> LinkRelay::path_of(std::uint64_t session_id) const {
    // Only sessions still in `m_sessions` are found; after a Close or reaping, there is no path.
    auto it = m_sessions.find(session_id);
    if (it == m_sessions.end()) {
        return std::nullopt;
    }
    std::lock_guard lock(m_shared->mutex);
    // An empty path means the session has not connected yet.
    if (it->second->path.empty()) {
        return std::nullopt;
    }
    return it->second->path;
}

std::size_t LinkRelay::running_sessions() const {
    std::lock_guard lock(m_shared->mutex);
    std::size_t running = 0;
    for (const auto& [session, thread] : m_threads) {
        // Counts the threads not yet reaped whose session has not set `finished`.
        running += session->finished ? 0 : 1;
    }
    return running;
}

} // namespace pemu_ui::relay
