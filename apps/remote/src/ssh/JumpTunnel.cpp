#include "ssh/JumpTunnel.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include <libssh/callbacks.h>

namespace remote::ssh {

namespace {

/// How long one turn of the copying loop waits before it looks at the channel's window again.
constexpr int kTurnMs = 100;

// Writes all of `data` to the (blocking) descriptor; false when the other side is gone.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

support::Result<std::unique_ptr<JumpTunnel>> JumpTunnel::start(JumpSessionPtr session, ssh_channel channel) {
    std::unique_ptr<JumpTunnel> tunnel(new JumpTunnel());
    tunnel->m_session = std::move(session);
    tunnel->m_channel = channel;
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return support::fail(std::string("socketpair: ") + std::strerror(errno));
    }
    tunnel->m_local = pair[0];
    tunnel->m_remote = pair[1];
    tunnel->m_stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (tunnel->m_stop < 0) {
        return support::fail(std::string("eventfd: ") + std::strerror(errno));
    }
    try {
        tunnel->m_thread = std::thread([raw = tunnel.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return support::fail(error.code().message());
    }
    return tunnel;
}

JumpTunnel::~JumpTunnel() {
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_stop, &one, sizeof one);
        // A copy blocked on a full socket buffer is released by shutting the pair down.
        ::shutdown(m_local, SHUT_RDWR);
        m_thread.join();
    }
    if (m_session) {
        ssh_disconnect(m_session.get()); // also frees the channel
    }
    for (const int fd : {m_local, m_remote, m_stop}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

int JumpTunnel::take_fd() {
    const int fd = m_remote;
    m_remote = -1;
    return fd;
}

int JumpTunnel::on_data(ssh_session, ssh_channel, void* data, uint32_t length, int, void* self) {
    auto& tunnel = *static_cast<JumpTunnel*>(self);
    if (!write_all(tunnel.m_local, static_cast<const char*>(data), length)) {
        tunnel.m_done = true;
    }
    return static_cast<int>(length);
}

void JumpTunnel::on_end(ssh_session, ssh_channel, void* self) {
    auto& tunnel = *static_cast<JumpTunnel*>(self);
    // The next session sees its connection end, as a TCP connection would.
    ::shutdown(tunnel.m_local, SHUT_WR);
    tunnel.m_done = true;
}

int JumpTunnel::on_local(socket_t, int, void* self) {
    static_cast<JumpTunnel*>(self)->m_local_ready = true;
    return 0;
}

int JumpTunnel::on_stop(socket_t, int, void* self) {
    static_cast<JumpTunnel*>(self)->m_done = true;
    return 0;
}

// Moves what the next session wrote into the channel, as far as the channel's window allows.
void JumpTunnel::copy_to_channel() {
    const std::uint32_t window = ssh_channel_window_size(m_channel);
    if (window == 0) {
        return; // the local side stays ready and is read once the server widens the window
    }
    char buffer[kChunkBytes];
    const ssize_t n = ::recv(m_local, buffer, std::min<std::size_t>(window, sizeof buffer), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        m_local_ready = false;
        return;
    }
    m_local_ready = false;
    if (n <= 0) {
        ssh_channel_send_eof(m_channel);
        m_done = true;
        return;
    }
    if (ssh_channel_write(m_channel, buffer, static_cast<std::uint32_t>(n)) == SSH_ERROR) {
        m_done = true;
    }
}

void JumpTunnel::run() noexcept {
    ::pthread_setname_np(::pthread_self(), "remote-ssh-jump");
    m_callbacks.userdata = this;
    m_callbacks.channel_data_function = &JumpTunnel::on_data;
    m_callbacks.channel_eof_function = &JumpTunnel::on_end;
    m_callbacks.channel_close_function = &JumpTunnel::on_end;
    ssh_callbacks_init(&m_callbacks);
    ssh_set_channel_callbacks(m_channel, &m_callbacks);
    ssh_event event = ssh_event_new();
    if (event == nullptr || ssh_event_add_session(event, m_session.get()) != SSH_OK ||
        ssh_event_add_fd(event, m_local, POLLIN, &JumpTunnel::on_local, this) != SSH_OK ||
        ssh_event_add_fd(event, m_stop, POLLIN, &JumpTunnel::on_stop, this) != SSH_OK) {
        m_done = true;
    }
    bool watching_local = true;
    while (!m_done) {
        // While the window is shut the local side is left unwatched, or its readiness would
        // make every wait return at once.
        const bool want_local = !m_local_ready || ssh_channel_window_size(m_channel) > 0;
        if (want_local != watching_local) {
            if (want_local) {
                ssh_event_add_fd(event, m_local, POLLIN, &JumpTunnel::on_local, this);
            } else {
                ssh_event_remove_fd(event, m_local);
            }
            watching_local = want_local;
        }
        errno = 0;
        if (ssh_event_dopoll(event, kTurnMs) == SSH_ERROR && errno != EINTR) {
            break;
        }
        if (m_local_ready && !m_done) {
            copy_to_channel();
        }
        if (ssh_channel_is_closed(m_channel) != 0 || ssh_is_connected(m_session.get()) == 0) {
            break;
        }
    }
    // The next session must learn that its road is gone.
    ::shutdown(m_local, SHUT_RDWR);
    if (event != nullptr) {
        if (watching_local) {
            ssh_event_remove_fd(event, m_local);
        }
        ssh_event_remove_fd(event, m_stop);
        ssh_event_remove_session(event, m_session.get());
        ssh_event_free(event);
    }
}

} // namespace remote::ssh
