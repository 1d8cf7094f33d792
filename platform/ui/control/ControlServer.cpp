/*
 * Runs the server side of the control socket on the UI thread. A turn of serve first polls running
 * operations. It then accepts permitted clients, unless accepting rests, and answers up to
 * kRequestsPerTurn of each client's lines through answer_request, sending whatever each socket
 * takes. A screenshot reply holds its client until the writer finishes, so answers keep the order
 * of their requests. poll_set and poll_timeout tell a waiting thread what to watch and for how
 * long, so that serve runs again when a socket, a screenshot file, an operation or the end of an
 * accept rest is due.
 */
#include "platform/ui/control/ControlServer.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ui/control/ControlPaths.h"
#include "platform/ui/control/PeerCheck.h"

namespace pemu_ui::control {

// Only peers of the effective user are admitted later, so the folder is prepared for that same uid
// before the socket is opened in it.
support::Result<std::unique_ptr<ControlServer>> ControlServer::open_for(std::string_view app_id) {
    auto dir = control_directory_from_environment(app_id);
    if (!dir) {
        return tl::unexpected(dir.error());
    }
    const uid_t uid = ::geteuid();
    if (auto prepared = prepare_control_directory(*dir, uid); !prepared) {
        return tl::unexpected(prepared.error());
    }
    return open_in(*dir, uid);
}

support::Result<std::unique_ptr<ControlServer>> ControlServer::open_in(const std::string& dir,
                                                                       uid_t own_uid) {
    // The socket name carries this process's pid, so two windows with the same app id get distinct
    // sockets.
    auto listener = ControlListener::open(control_socket_path(dir, ::getpid()));
    if (!listener) {
        return tl::unexpected(listener.error());
    }
    return std::make_unique<ControlServer>(std::move(*listener), own_uid);
}

ControlServer::ControlServer(ControlListener listener, uid_t own_uid)
    : m_listener(std::move(listener)), m_own_uid(own_uid) {}

void ControlServer::serve(ControlTarget& target) {
    const auto now = Clock::now();
    // A nonzero count from poll_running asks the window to repaint, as it would after input.
    if (m_operations.poll_running(target.widget(), now) > 0) {
        target.state_changed();
    }
    accept_clients(now);
    const std::size_t before = m_clients.size();
    // Each client whose serve_client returns false is erased from the vector, and its connection
    // object is destroyed with it.
    std::erase_if(m_clients, [&](Client& client) { return !serve_client(client, target); });
    if (m_clients.size() < before) {
        // Clearing the rest lets the next turn accept at once instead of waiting out kAcceptRest.
        m_accept_rests_until.reset(); // a descriptor is free again
    }
}

void ControlServer::accept_clients(Clock::time_point now) {
    if (m_accept_rests_until) {
        if (now < *m_accept_rests_until) {
            return;
        }
        m_accept_rests_until.reset();
    }
    for (;;) {
        // Non-blocking, so reads and writes on a client never stall the UI loop; close-on-exec
        // keeps the socket out of child processes.
        UniqueFd fd(::accept4(m_listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: the pending connection keeps the listener
                // readable, so accepting pauses for kAcceptRest and poll_set leaves the listener
                // out meanwhile.
                m_accept_rests_until = now + kAcceptRest;
            }
            return; // EAGAIN: nobody else waits; other errors: the next turn tries again
        }
        // A stranger or one client too many is closed at once, before anything is read.
        if (!peer_allowed(peer_uid(fd.get()), m_own_uid) || m_clients.size() >= kMaxClients) {
            // Skipping here lets fd go out of scope before the next accept.
            continue;
        }
        m_clients.push_back(Client{std::make_unique<ClientConnection>(std::move(fd)), std::nullopt});
    }
}

bool ControlServer::finish_screenshot(Client& client) {
    // A value of true means the picture is fully written and false means the file had no room yet;
    // only false keeps the client waiting, while an error still produces an answer.
    auto progressed = client.screenshot->writer.progress();
    if (progressed && !*progressed) {
        return false;
    }
    const support::Result<void> written =
        progressed ? support::Result<void>{} : support::Result<void>(tl::unexpected(progressed.error()));
    client.connection->queue(screenshot_answer(client.screenshot->id, written));
    client.screenshot.reset();
    return true;
}

bool ControlServer::serve_client(Client& client, ControlTarget& target) {
    ClientConnection& connection = *client.connection;
    const auto state = connection.read_requests();
    if (state == ClientConnection::ReadState::Failed) {
        return false;
    }
    // The flag persists across turns, so the error answer waits until every line read before the
    // long one has been answered.
    client.too_long = client.too_long || state == ClientConnection::ReadState::TooLong;
    // Answers go out as they are made; a client that does not read them holds up only itself.
    for (std::size_t handled = 0; handled < kRequestsPerTurn;) {
        // While a screenshot waits, no later request is taken, which keeps answers in request
        // order.
        if (client.screenshot) {
            if (!finish_screenshot(client)) {
                break;
            }
        } else if (connection.output_blocked() || !connection.has_requests()) {
            break;
        } else {
            Reply reply = answer_request(target, m_operations, connection.take_request());
            ++handled;
            if (reply.screenshot) {
                client.screenshot = std::move(reply.screenshot);
                // The next pass of the loop calls finish_screenshot, which tries to write at once
                // and queues the answer when done.
                continue;
            }
            connection.queue(reply.answer);
        }
        // A failed flush closes the client; flushing after each answer lets a full socket set
        // output_blocked and stop the loop.
        if (!connection.flush()) {
            return false;
        }
    }
    // For example, if a client sends two valid lines and then one over the limit, both answers go
    // out first, then this error; the client stays open until the error is sent.
    if (client.too_long && !connection.has_requests() && !client.screenshot) {
        connection.queue(line_too_long_answer());
        client.too_long = false;
    }
    if (!connection.flush()) {
        return false;
    }
    // A client that sends nothing more is closed once everything it asked is answered and sent.
    return connection.input_open() || connection.has_requests() || client.screenshot || client.too_long ||
           connection.has_output();
}

bool ControlServer::has_work_now(const Client& client) {
    // Leftover requests count as immediate work only when the client can take answers and no
    // screenshot holds it; otherwise POLLOUT on the socket or on the file wakes the loop.
    return client.connection->has_requests() && !client.connection->output_blocked() && !client.screenshot;
}

std::vector<pollfd> ControlServer::poll_set() const {
    std::vector<pollfd> fds;
    // Each client adds at most two entries, its socket and a screenshot file, plus one for the
    // listener.
    fds.reserve(m_clients.size() * 2 + 1);
    if (!m_accept_rests_until) {
        fds.push_back(pollfd{m_listener.fd(), POLLIN, 0});
    }
    for (const auto& client : m_clients) {
        const ClientConnection& connection = *client.connection;
        short events = 0;
        // Input is watched only when no request waits, so lines already buffered are handled
        // before more are read.
        if (connection.input_open() && !connection.has_requests()) {
            events = static_cast<short>(events | POLLIN);
        }
        if (connection.has_output()) {
            events = static_cast<short>(events | POLLOUT);
        }
        // A client watched for nothing is left out: its hang-up would be reported anyway and
        // wake the loop for nothing to do.
        if (events != 0) {
            fds.push_back(pollfd{connection.fd(), events, 0});
        }
        if (client.screenshot && client.screenshot->writer.fd() >= 0) {
            fds.push_back(pollfd{client.screenshot->writer.fd(), POLLOUT, 0});
        }
    }
    return fds;
}

int ControlServer::poll_timeout() const {
    // A client with work left over from kRequestsPerTurn makes the wait 0, so the next turn starts
    // at once.
    if (std::any_of(m_clients.begin(), m_clients.end(), has_work_now)) {
        return 0;
    }
    int timeout = -1;
    if (m_accept_rests_until) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*m_accept_rests_until - Clock::now()).count();
        // Rounding up and clamping give, for 37.2 ms left, 38 ms; a rest already past gives 0, and
        // no value exceeds kAcceptRest.
        timeout = static_cast<int>(std::clamp<long long>(left, 0, kAcceptRest.count()));
    }
    if (m_operations.has_running()) {
        const int interval = static_cast<int>(kOperationPollInterval.count());
        // With operations running, the wait is at most 50 ms: a 38 ms rest stays 38, and no limit
        // becomes 50.
        timeout = timeout < 0 ? interval : std::min(timeout, interval);
    }
    return timeout;
}

} // namespace pemu_ui::control
