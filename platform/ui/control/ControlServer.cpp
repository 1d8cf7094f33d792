#include "platform/ui/control/ControlServer.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ui/control/ControlPaths.h"
#include "platform/ui/control/ControlRequests.h"
#include "platform/ui/control/PeerCheck.h"

namespace pemu_ui::control {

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
    auto listener = ControlListener::open(control_socket_path(dir, ::getpid()));
    if (!listener) {
        return tl::unexpected(listener.error());
    }
    return std::make_unique<ControlServer>(std::move(*listener), own_uid);
}

ControlServer::ControlServer(ControlListener listener, uid_t own_uid)
    : m_listener(std::move(listener)), m_own_uid(own_uid) {}

void ControlServer::serve(ControlTarget& target) {
    accept_clients();
    std::erase_if(m_clients, [&](const auto& client) { return !serve_client(*client, target); });
}

void ControlServer::accept_clients() {
    for (;;) {
        UniqueFd fd(::accept4(m_listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return; // EAGAIN: nobody else waits; other errors: the next turn tries again
        }
        // A stranger or one client too many is closed at once, before anything is read.
        if (!peer_allowed(peer_uid(fd.get()), m_own_uid) || m_clients.size() >= kMaxClients) {
            continue;
        }
        m_clients.push_back(std::make_unique<ClientConnection>(std::move(fd)));
    }
}

bool ControlServer::serve_client(ClientConnection& client, ControlTarget& target) {
    std::vector<std::string> lines;
    const auto state = client.read_lines(lines);
    for (const auto& line : lines) {
        if (!client.queue(answer_request(target, line))) {
            return false; // it does not read its answers
        }
    }
    switch (state) {
    case ClientConnection::ReadState::Open:
        return client.flush();
    case ClientConnection::ReadState::TooLong:
        // The answer is small and the client is closed either way, so one attempt suffices.
        (void)client.queue(line_too_long_answer());
        (void)client.flush();
        return false;
    case ClientConnection::ReadState::Closed:
        // A peer that closed mid-line is gone; answers to its complete lines go where they can.
        (void)client.flush();
        return false;
    }
    return false;
}

std::vector<pollfd> ControlServer::poll_set() const {
    std::vector<pollfd> fds;
    fds.reserve(m_clients.size() + 1);
    fds.push_back(pollfd{m_listener.fd(), POLLIN, 0});
    for (const auto& client : m_clients) {
        const short events =
            client->has_output() ? static_cast<short>(POLLIN | POLLOUT) : static_cast<short>(POLLIN);
        fds.push_back(pollfd{client->fd(), events, 0});
    }
    return fds;
}

} // namespace pemu_ui::control
