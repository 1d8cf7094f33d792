#include "ScriptedServer.h"

#include "fixtures/TestSupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <libssh/libssh.h>
// The message-based server calls that read a PTY request are deprecated in favour of channel
// callbacks; for a short scripted server the message loop is far simpler to follow.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libssh/server.h>


namespace ssh_test {

namespace {

// A failure limit only: a client that vanishes mid-script must not keep the server (and the
// test's destructor that joins it) waiting for ever.
constexpr long kSessionTimeoutSeconds = 60;

ssh_bind bind_of(void* handle) { return static_cast<ssh_bind>(handle); }

// Answers messages with the default refusal until `accept` takes one; returns what it took.
template <class Accept>
ssh_message next_wanted(ssh_session session, Accept accept) {
    while (ssh_message message = ssh_message_get(session)) {
        if (accept(message)) {
            return message;
        }
        ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
        ssh_message_reply_default(message);
        ssh_message_free(message);
    }
    return nullptr;
}

} // namespace

ScriptedServer::ScriptedServer(const std::string& host_key_path, Options options) : m_options(options) {
    ssh_bind bind = ssh_bind_new();
    m_bind = bind;
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, host_key_path.c_str()) != SSH_OK) {
        m_error = ssh_get_error(bind);
        return;
    }
    // The socket is ours, bound to a port the system picks, and held for the server's whole
    // life, so no other process can take the port between choosing and listening.
    auto listener = test_support::listen_on_loopback(0, 8);
    if (!listener) {
        m_error = listener.error();
        return;
    }
    m_listen_fd = listener->fd;
    m_port = listener->port;
    m_thread = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
    m_stop = true;
    m_finish = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
    }
    ssh_bind_free(bind_of(m_bind));
}

std::string ScriptedServer::pty_request() const { return m_shell_started ? m_pty : std::string(); }

void ScriptedServer::serve() {
    // Wait for the client without blocking forever, so that the destructor can always join.
    pollfd listening{m_listen_fd, POLLIN, 0};
    while (!m_stop && ::poll(&listening, 1, 50) == 0) {
    }
    const int client = m_stop ? -1 : ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return;
    }
    ssh_session session = ssh_new();
    const long timeout = kSessionTimeoutSeconds;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_channel channel = nullptr;
    // libssh owns the accepted socket from here on and closes it with the session.
    if (ssh_bind_accept_fd(bind_of(m_bind), session, client) == SSH_OK &&
        ssh_handle_key_exchange(session) == SSH_OK) {
        ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);
        if (ssh_message auth = next_wanted(session, [](ssh_message m) {
                return ssh_message_type(m) == SSH_REQUEST_AUTH && ssh_message_subtype(m) == SSH_AUTH_METHOD_PASSWORD;
            })) {
            ssh_message_auth_reply_success(auth, 0);
            ssh_message_free(auth);
        }
        if (ssh_message open = next_wanted(session, [](ssh_message m) {
                return ssh_message_type(m) == SSH_REQUEST_CHANNEL_OPEN && ssh_message_subtype(m) == SSH_CHANNEL_SESSION;
            })) {
            channel = ssh_message_channel_request_open_reply_accept(open);
            ssh_message_free(open);
        }
        while (ssh_message request = next_wanted(session, [](ssh_message m) {
                   return ssh_message_type(m) == SSH_REQUEST_CHANNEL &&
                          (ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_PTY ||
                           ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_SHELL);
               })) {
            const bool shell = ssh_message_subtype(request) == SSH_CHANNEL_REQUEST_SHELL;
            if (!shell && m_options.refuse_pty) {
                ssh_message_reply_default(request);
                ssh_message_free(request);
                continue;
            }
            if (!shell) {
                m_pty = std::string(ssh_message_channel_request_pty_term(request)) + " " +
                        std::to_string(ssh_message_channel_request_pty_width(request)) + "x" +
                        std::to_string(ssh_message_channel_request_pty_height(request));
            }
            // Published before the reply, so a client that sees its shell start also sees this.
            if (shell) {
                m_shell_started = true;
            }
            ssh_message_channel_request_reply_success(request);
            ssh_message_free(request);
            if (shell) {
                break;
            }
        }
    }
    if (channel != nullptr && m_shell_started) {
        ssh_channel_write(channel, "out-1\r\n", 7);
        ssh_channel_request_send_exit_status(channel, 3);
        ssh_channel_write_stderr(channel, "err-2\r\n", 7);
        // Nothing is read meanwhile: the client's writes use up the channel window.
        while (!m_finish) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ssh_channel_write(channel, "after-3\r\n", 9);
        ssh_channel_send_eof(channel);
        ssh_channel_close(channel);
        // Let the client read the close and say goodbye before the connection goes.
        char ignored[256];
        ssh_channel_read_timeout(channel, ignored, sizeof ignored, 0, 2000);
    }
    ssh_disconnect(session);
    ssh_free(session);
}

} // namespace ssh_test
