#include "ssh/SshWorker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <fmt/format.h>

#include "ssh/HostKeyFingerprint.h"
#include "ssh/InteractiveLogin.h"
#include "ssh/JumpTunnel.h"
#include "ssh/KeepAlive.h"
#include "ssh/PrivateKey.h"
#include "ssh/PublicKeyLogin.h"
#include "ssh/SshSocket.h"
#include "ssh/TrustStore.h"
#include "support/CDeleter.h"

namespace remote::ssh {

namespace {

using Clock = std::chrono::steady_clock;
using support::fail;
using support::Result;

/// A connection without traffic for this long is closed.
constexpr std::chrono::milliseconds kInactivityLimit = std::chrono::hours(1);
/// Re-key after this many bytes in either direction, or after this many seconds.
constexpr std::uint64_t kRekeyBytes = std::uint64_t{1} << 30;
constexpr std::uint32_t kRekeySeconds = 3600;
/// How long the ending sequence may wait for the kernel to take the last packets.
constexpr std::chrono::milliseconds kFlushLimit = std::chrono::seconds(2);
/// Input commands written per turn of the loop before the socket gets its turn again.
constexpr int kInputBatch = 16;
constexpr const char* kTerminalType = "xterm-256color";
constexpr const char* kClosedBeforeConnected = "the SSH session was closed before it connected";
constexpr const char* kHandshakeTimedOut = "connect: Connection timed out during the SSH handshake";

using SessionPtr = support::CHandle<ssh_session_struct, &ssh_free>;
using EventPtr = support::CHandle<ssh_event_struct, &ssh_event_free>;

/// The eventfd that the input queue signals. It is shared with the queue's wake hook, so the
/// descriptor is closed only when the last holder lets go and a late wake from the UI thread
/// can never write to a descriptor number that was reused.
class WakeFd {
  public:
    explicit WakeFd(int fd) : m_fd(fd) {}
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    ~WakeFd() { ::close(m_fd); }

    [[nodiscard]] int fd() const { return m_fd; }
    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_fd, &one, sizeof one);
    }
    void clear() const {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(m_fd, &count, sizeof count);
    }

  private:
    int m_fd;
};

/// Closed: by the server or the shell; Lost: by the network (an error, or keep-alives unanswered).
enum class LoopEnd { Closed, Lost, HandleDropped, Idle };
enum class InputState { Idle, MoreReady, Blocked, Dropped };

void publish_failure(const WorkerLink& link, const std::string& message) {
    link.status.with_locked([&](support::WorkerStatus& status) {
        if (!status.is_failed()) {
            status = support::WorkerStatus::failed(message);
        }
    });
    support::wake_if_set(link.wake);
}

void answer(const WorkerLink& link, support::Sender<Acknowledgement>& acknowledgement,
            Acknowledgement outcome) {
    acknowledgement.try_send(std::move(outcome));
    support::wake_if_set(link.wake);
}

class Worker {
  public:
    Worker(SshRequest request, WorkerLink& link, std::shared_ptr<WakeFd> wake, SshTiming timing)
        : m_request(std::move(request)), m_link(link), m_wake(std::move(wake)), m_timing(timing) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        close_event();
        wipe_secrets(m_request.credentials);
    }

    /// The session procedure; an error is the sentence for the Failed status.
    Result<void> run();

  private:
    Result<void> connect();
    Result<void> open_session(const SshEndpoint& server, int fd);
    Result<int> jump_from(const SshEndpoint& hop, const SshEndpoint& next);
    Result<void> configure(ssh_session session, const SshEndpoint& server);
    Result<void> verify_host_key(const SshEndpoint& server);
    Result<void> authenticate(const SshEndpoint& server);
    Result<void> open_shell();
    Result<LoopEnd> shuttle();
    [[nodiscard]] LoopEnd end_of_link(bool poll_failed) const;
    Result<bool> reconnect();
    [[nodiscard]] bool pause_for(std::chrono::milliseconds pause);
    void drop_link();
    void discard_input();
    void publish_connected();
    Result<InputState> pump_input();
    Result<bool> write_pending();
    void finish(LoopEnd end);
    void flush_output();
    void close_event();
    [[nodiscard]] bool connection_gone() const;
    [[nodiscard]] bool pty_refused() const;
    [[nodiscard]] int remaining_ms() const;
    void touch() { m_last_traffic = Clock::now(); }

    Result<void> wait_for_socket();
    template <class Step> Result<int> drive(Step step, int again);
    Result<int> drive_step(const std::function<int()>& step, int again) { return drive(step, again); }

    static int on_data(ssh_session, ssh_channel, void* data, uint32_t length, int, void* self);
    static void on_eof(ssh_session, ssh_channel, void* self);
    static void on_close(ssh_session, ssh_channel, void* self);
    static int on_wake(socket_t, int, void* self);

    SshRequest m_request;
    WorkerLink& m_link;
    std::shared_ptr<WakeFd> m_wake;
    SshTiming m_timing;
    // Set once the TCP connection stands: the rest of the set-up must be done by then.
    std::optional<Clock::time_point> m_setup_deadline;
    ssh_channel_callbacks_struct m_callbacks{};
    // The jump hosts' tunnels outlive the session that runs through them.
    std::vector<std::unique_ptr<JumpTunnel>> m_tunnels;
    // The event goes before the session it polls. The channel belongs to the session: libssh
    // frees it on disconnect and with the session, so it is not freed here.
    SessionPtr m_session;
    EventPtr m_event;
    ssh_channel m_channel = nullptr;
    PassphraseMemory m_passphrases;
    KeepAlive m_keepalive{m_timing.reconnect};
    std::optional<SshInput> m_pending;
    std::size_t m_written = 0;
    Clock::time_point m_last_traffic = Clock::now();
    bool m_remote_done = false;
    bool m_ui_gone = false;
    bool m_woken = false;
};

// Waits until libssh's socket is ready for what libssh wants (or the wake descriptor fires)
// during the set-up steps, which are re-entered afterwards.
Result<void> Worker::wait_for_socket() {
    const int flags = ssh_get_poll_flags(m_session.get());
    short events = (flags & SSH_WRITE_PENDING) != 0 ? POLLOUT : 0;
    if ((flags & SSH_READ_PENDING) != 0 || events == 0) {
        events = static_cast<short>(events | POLLIN);
    }
    pollfd fds[2] = {{ssh_get_fd(m_session.get()), events, 0}, {m_wake->fd(), POLLIN, 0}};
    int timeout = remaining_ms();
    if (m_setup_deadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*m_setup_deadline - Clock::now()).count();
        if (left <= 0) {
            return fail(kHandshakeTimedOut);
        }
        timeout = static_cast<int>(std::min<std::int64_t>(timeout, left));
    }
    if (timeout <= 0) {
        return fail("no traffic from the server for 3600 seconds");
    }
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) {
        return {}; // the caller's step is simply tried again
    }
    if (ready < 0) {
        return fail(std::string("poll: ") + std::strerror(errno));
    }
    if ((fds[1].revents & POLLIN) != 0) {
        m_wake->clear();
        // Commands queued while connecting wait for the shell; a dropped handle ends the attempt.
        if (m_link.input.senders_gone()) {
            return fail(kClosedBeforeConnected);
        }
    }
    if (fds[0].revents != 0) {
        touch();
    }
    return {};
}

template <class Step> Result<int> Worker::drive(Step step, int again) {
    while (true) {
        const int rc = step();
        if (rc != again) {
            return rc;
        }
        // A server that hangs up (after too many refused keys, say) leaves a closed socket that
        // polls ready for ever while the call keeps answering "again".
        if ((ssh_get_status(m_session.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
            return SSH_ERROR;
        }
        if (auto waited = wait_for_socket(); !waited) {
            return fail(waited.error());
        }
    }
}

Result<void> Worker::configure(ssh_session session, const SshEndpoint& server) {
    const unsigned int port = server.port;
    const int no_delay = 0;
    const bool process_config = false;
    const int verbosity = SSH_LOG_NOLOG;
    const std::uint64_t rekey_bytes = kRekeyBytes;
    const std::uint32_t rekey_seconds = kRekeySeconds;
    // Only this application's trust store decides about host keys: libssh must not consult
    // (or prefer algorithms from) any OpenSSH known-hosts file, nor apply ssh_config files.
    // Library logging stays off because its packet traces would include the password.
    const bool ok = ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) == 0 &&
                    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config) == 0 &&
                    ssh_options_set(session, SSH_OPTIONS_HOST, server.host.c_str()) == 0 &&
                    ssh_options_set(session, SSH_OPTIONS_PORT, &port) == 0 &&
                    ssh_options_set(session, SSH_OPTIONS_USER, server.user.c_str()) == 0 &&
                    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == 0 &&
                    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == 0 &&
                    ssh_options_set(session, SSH_OPTIONS_NODELAY, &no_delay) == 0 &&
                    ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == 0 &&
                    ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) == 0;
    if (!ok) {
        return fail(std::string("connect: ") + ssh_get_error(session));
    }
    ssh_set_blocking(session, 0);
    return {};
}

// Dials the first server by TCP, then each next one through a direct-tcpip channel of the one
// before, so that every server is reached, checked and logged in to by this code alone.
Result<void> Worker::connect() {
    const SshEndpoint target{m_request.host, m_request.port, m_request.user, m_request.identity_files};
    const SshEndpoint& first = m_request.jumps.empty() ? target : m_request.jumps.front();
    const ConnectWatch watch{m_wake->fd(),
                             [this] {
                                 m_wake->clear();
                                 return m_link.input.senders_gone();
                             },
                             kClosedBeforeConnected};
    auto socket = connect_host(first.host, first.port, m_timing.connect_attempt, watch);
    if (!socket) {
        if (m_link.input.senders_gone()) {
            return fail(socket.error());
        }
        return fail(m_request.jumps.empty() ? "connect: " + socket.error()
                                            : fmt::format("connect to jump host {}:{}: {}", first.host,
                                                          first.port, socket.error()));
    }
    int fd = socket->release();
    for (std::size_t i = 0; i < m_request.jumps.size(); ++i) {
        const SshEndpoint& hop = m_request.jumps[i];
        const SshEndpoint& next = i + 1 < m_request.jumps.size() ? m_request.jumps[i + 1] : target;
        if (auto opened = open_session(hop, fd); !opened) {
            return fail(fmt::format("jump host {}:{}: {}", hop.host, hop.port, opened.error()));
        }
        auto through = jump_from(hop, next);
        if (!through) {
            return fail(fmt::format("jump host {}:{}: {}", hop.host, hop.port, through.error()));
        }
        fd = *through;
    }
    return open_session(target, fd);
}

// Runs the SSH handshake with `server` over the connected descriptor `fd` (which the session
// owns from here on), checks its host key and logs in.
Result<void> Worker::open_session(const SshEndpoint& server, int fd) {
    m_session.reset(ssh_new());
    if (!m_session) {
        ::close(fd);
        return fail("connect: cannot create an SSH session");
    }
    if (auto configured = configure(m_session.get(), server); !configured) {
        ::close(fd);
        return configured;
    }
    // libssh owns the socket from here on and closes it with the session.
    const socket_t socket = fd;
    if (ssh_options_set(m_session.get(), SSH_OPTIONS_FD, &socket) != 0) {
        ::close(fd);
        return fail(std::string("connect: ") + ssh_get_error(m_session.get()));
    }
    m_setup_deadline = Clock::now() + m_timing.handshake;
    touch();
    auto rc = drive([&] { return ssh_connect(m_session.get()); }, SSH_AGAIN);
    if (!rc) {
        return fail(rc.error());
    }
    if (*rc != SSH_OK) {
        return fail(std::string("connect: ") + ssh_get_error(m_session.get()));
    }
    if (auto verified = verify_host_key(server); !verified) {
        return verified;
    }
    return authenticate(server);
}

// Opens a direct-tcpip channel from the logged-in jump host to `next` and hands both to a
// tunnel; the descriptor returned carries the next session.
Result<int> Worker::jump_from(const SshEndpoint& hop, const SshEndpoint& next) {
    (void)hop;
    ssh_channel channel = ssh_channel_new(m_session.get());
    if (channel == nullptr) {
        return fail(ssh_get_error(m_session.get()));
    }
    auto rc =
        drive([&] { return ssh_channel_open_forward(channel, next.host.c_str(), next.port, "127.0.0.1", 0); },
              SSH_AGAIN);
    if (!rc) {
        return fail(rc.error());
    }
    if (*rc != SSH_OK) {
        return fail(fmt::format("cannot reach {}:{} from here: {}", next.host, next.port,
                                ssh_get_error(m_session.get())));
    }
    auto tunnel = JumpTunnel::start(JumpSessionPtr(m_session.release()), channel);
    if (!tunnel) {
        return fail(tunnel.error());
    }
    const int fd = (*tunnel)->take_fd();
    m_tunnels.push_back(std::move(*tunnel));
    return fd;
}

// Runs right after key exchange, before any authentication: only a pinned key may go on.
Result<void> Worker::verify_host_key(const SshEndpoint& server) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(m_session.get(), &raw) != SSH_OK) {
        return fail(std::string("connect: ") + ssh_get_error(m_session.get()));
    }
    const SshKeyPtr key(raw);
    auto identity = identity_of(key.get());
    if (!identity) {
        return fail("connect: " + identity.error());
    }
    auto store = load(m_request.known_hosts);
    const HostKeyCheck outcome = store ? check(*store, server.host, server.port, *identity)
                                       : HostKeyCheck::store_unavailable(store.error());
    if (outcome.kind == HostKeyCheck::Kind::Trusted) {
        return {};
    }
    m_link.host_key.set(outcome.about(server.host, server.port));
    support::wake_if_set(m_link.wake);
    return fail(host_key_check_message(outcome, server.host, server.port));
}

Result<void> Worker::authenticate(const SshEndpoint& server) {
    ssh_session session = m_session.get();
    Result<int> rc = SSH_AUTH_DENIED;
    if (std::holds_alternative<InteractiveCredentials>(m_request.credentials) && m_request.secrets) {
        const LoginDriver driver{
            [this](const std::function<int()>& step, int again) { return drive(step, again); },
            [this](Clock::duration spent) {
                if (m_setup_deadline) {
                    *m_setup_deadline += spent;
                }
            }};
        return login_interactively(session, driver, *m_request.secrets,
                                   server.host + ":" + std::to_string(server.port));
    }
    if (const auto* password = std::get_if<PasswordCredentials>(&m_request.credentials)) {
        rc = drive([&] { return ssh_userauth_password(session, nullptr, password->password.c_str()); },
                   SSH_AUTH_AGAIN);
    } else if (const auto* keys = std::get_if<PublicKeyCredentials>(&m_request.credentials)) {
        const DriveAuth drive_auth = [this](const std::function<int()>& call) {
            return drive_step(call, SSH_AUTH_AGAIN);
        };
        return login_with_public_key(session, *keys, server.identity_files, m_request.ask_passphrase,
                                     m_passphrases, drive_auth);
    } else {
        const auto& key_file = std::get<KeyFileCredentials>(m_request.credentials);
        auto key = load_private_key(key_file.path, key_file.passphrase);
        if (!key) {
            return fail("load key " + key_file.path + ": " + key.error());
        }
        // libssh pairs an RSA key with the best SHA-2 signature the server announces in its
        // "server-sig-algs" extension by itself.
        rc = drive([&] { return ssh_userauth_publickey(session, nullptr, key->get()); }, SSH_AUTH_AGAIN);
    }
    if (!rc) {
        return fail(rc.error());
    }
    if (*rc == SSH_AUTH_ERROR) {
        return fail(ssh_get_error(session));
    }
    if (*rc != SSH_AUTH_SUCCESS) {
        return fail("Authentication failed");
    }
    return {};
}

Result<void> Worker::open_shell() {
    ssh_session session = m_session.get();
    m_channel = ssh_channel_new(session);
    if (m_channel == nullptr) {
        return fail(ssh_get_error(session));
    }
    ssh_channel channel = m_channel;
    auto step = [&](auto call) -> Result<void> {
        auto rc = drive(call, SSH_AGAIN);
        if (!rc) {
            return fail(rc.error());
        }
        if (*rc != SSH_OK) {
            return fail(ssh_get_error(session));
        }
        return {};
    };
    if (auto opened = step([&] { return ssh_channel_open_session(channel); }); !opened) {
        return opened;
    }
    m_callbacks.userdata = this;
    m_callbacks.channel_data_function = &Worker::on_data;
    m_callbacks.channel_eof_function = &Worker::on_eof;
    m_callbacks.channel_close_function = &Worker::on_close;
    ssh_callbacks_init(&m_callbacks);
    ssh_set_channel_callbacks(channel, &m_callbacks);
    // libssh sends the PTY request with an empty mode list (only the end marker). The session
    // does not depend on the PTY: a server that refuses it still gets the shell request, and
    // only a failure of the connection or the channel ends the attempt here.
    if (auto pty = step([&] {
            return ssh_channel_request_pty_size(channel, kTerminalType, m_request.cols, m_request.rows);
        });
        !pty && !pty_refused()) {
        return pty;
    }
    return step([&] { return ssh_channel_request_shell(channel); });
}

// True when the last channel request was answered with a refusal while the connection and the
// channel stay usable.
bool Worker::pty_refused() const {
    return ssh_get_error_code(m_session.get()) == SSH_REQUEST_DENIED && !connection_gone();
}

int Worker::on_data(ssh_session, ssh_channel, void* data, uint32_t length, int, void* self) {
    auto& worker = *static_cast<Worker*>(self);
    worker.touch();
    // Back-pressure: while 128 chunks wait, this blocks, so no further channel message or
    // input command is read and the channel window stops the server.
    if (!worker.m_ui_gone &&
        !worker.m_link.output.send(OutputChunk(static_cast<const char*>(data), length))) {
        worker.m_ui_gone = true;
    }
    // Every chunk wakes the UI (the wakes of a burst are gathered there): a wake saved for
    // later could come too late for a queue that fills and blocks this send.
    support::wake_if_set(worker.m_link.wake);
    return static_cast<int>(length);
}

void Worker::on_eof(ssh_session, ssh_channel, void* self) {
    static_cast<Worker*>(self)->m_remote_done = true;
}

void Worker::on_close(ssh_session, ssh_channel, void* self) {
    static_cast<Worker*>(self)->m_remote_done = true;
}

int Worker::on_wake(socket_t, int, void* self) {
    auto& worker = *static_cast<Worker*>(self);
    worker.m_wake->clear();
    worker.m_woken = true;
    return 0;
}

int Worker::remaining_ms() const {
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_last_traffic);
    return static_cast<int>(std::max<std::int64_t>(0, (kInactivityLimit - idle).count()));
}

bool Worker::connection_gone() const {
    ssh_session session = m_session.get();
    return ssh_is_connected(session) == 0 ||
           (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
           ssh_channel_is_closed(m_channel) != 0;
}

// Writes what the channel window allows of the pending command; true once all of it is handed
// to the channel (and its acknowledgement answered).
Result<bool> Worker::write_pending() {
    const std::string& bytes = m_pending->bytes;
    while (m_written < bytes.size()) {
        const std::uint32_t window = ssh_channel_window_size(m_channel);
        if (window == 0) {
            return false;
        }
        const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - m_written, window));
        const int rc = ssh_channel_write(m_channel, bytes.data() + m_written, size);
        if (rc == SSH_ERROR) {
            std::string error = ssh_get_error(m_session.get());
            if (m_pending->acknowledgement) {
                answer(m_link, *m_pending->acknowledgement, Acknowledgement(fail(error)));
            }
            m_pending.reset();
            return fail(std::move(error));
        }
        if (rc <= 0) {
            return false;
        }
        m_written += static_cast<std::size_t>(rc);
        touch();
    }
    if (m_pending->acknowledgement) {
        answer(m_link, *m_pending->acknowledgement, Acknowledgement());
    }
    m_pending.reset();
    return true;
}

Result<InputState> Worker::pump_input() {
    for (int handled = 0; handled < kInputBatch; ++handled) {
        if (!m_pending) {
            SshInput next;
            switch (m_link.input.try_receive(next)) {
            case support::TryReceiveStatus::Empty:
                return InputState::Idle;
            case support::TryReceiveStatus::Closed:
                return InputState::Dropped;
            case support::TryReceiveStatus::Received:
                if (next.window) {
                    // The request wants no reply, so it goes out at once, in order with the bytes.
                    // A session made again announces the size the window has now.
                    m_request.cols = next.window->cols;
                    m_request.rows = next.window->rows;
                    if (ssh_channel_change_pty_size(m_channel, next.window->cols, next.window->rows) ==
                        SSH_ERROR) {
                        return fail(ssh_get_error(m_session.get()));
                    }
                    touch();
                    continue;
                }
                m_pending = std::move(next);
                m_written = 0;
                break;
            }
        }
        auto written = write_pending();
        if (!written) {
            return fail(written.error());
        }
        if (!*written) {
            // A write that waits for the server's window must not hide a dropped handle: the
            // user has left, so the rest of the write is abandoned and the session ends.
            return m_link.input.senders_gone() ? InputState::Dropped : InputState::Blocked;
        }
    }
    return InputState::MoreReady;
}

Result<LoopEnd> Worker::shuttle() {
    m_event.reset(ssh_event_new());
    if (!m_event || ssh_event_add_session(m_event.get(), m_session.get()) != SSH_OK ||
        ssh_event_add_fd(m_event.get(), m_wake->fd(), POLLIN, &Worker::on_wake, this) != SSH_OK) {
        return fail("runtime: cannot set up the SSH event loop");
    }
    m_keepalive.start(m_session.get(), Clock::now());
    while (true) {
        if (m_remote_done || connection_gone()) {
            return end_of_link(false);
        }
        if (m_ui_gone) {
            return LoopEnd::HandleDropped;
        }
        auto input = pump_input();
        if (!input) {
            return fail(input.error());
        }
        if (*input == InputState::Dropped) {
            return LoopEnd::HandleDropped;
        }
        const int timeout = *input == InputState::MoreReady ? 0 : remaining_ms();
        if (timeout == 0 && *input != InputState::MoreReady) {
            return LoopEnd::Idle;
        }
        m_woken = false;
        errno = 0;
        const int rc = ssh_event_dopoll(m_event.get(), std::min(timeout, m_keepalive.wait_ms(Clock::now())));
        if (rc == SSH_ERROR && errno == EINTR) {
            continue; // an interrupted wait says nothing about the connection
        }
        if (rc == SSH_ERROR) {
            return end_of_link(true);
        }
        if (rc == SSH_OK && !m_woken) {
            touch();
        }
        if (!m_keepalive.tick(m_session.get(), Clock::now())) {
            return LoopEnd::Lost;
        }
    }
}

// Whether the link ended by the server's will (the shell's end, a disconnect message) or was
// lost on the way, which is worth trying again.
LoopEnd Worker::end_of_link(bool poll_failed) const {
    if (m_remote_done || ssh_get_disconnect_message(m_session.get()) != nullptr) {
        return LoopEnd::Closed;
    }
    const bool broken = (ssh_get_status(m_session.get()) & SSH_CLOSED_ERROR) != 0;
    return broken || poll_failed ? LoopEnd::Lost : LoopEnd::Closed;
}

// Lets go of the connection without a word to the server, which can no longer be reached.
void Worker::drop_link() {
    close_event();
    if (m_session) {
        ssh_silent_disconnect(m_session.get()); // also frees the channel
        m_session.reset();
    }
    m_channel = nullptr;
    m_tunnels.clear();
}

// Input meant for the lost shell is not replayed into a new one: each waiting command is
// dropped, so an acknowledged write reports the loss as it does when the worker ends.
void Worker::discard_input() {
    m_pending.reset();
    SshInput dropped;
    while (m_link.input.try_receive(dropped) == support::TryReceiveStatus::Received) {
    }
}

// Waits `pause` unless the handle is dropped first (false then); input that arrives is dropped.
bool Worker::pause_for(std::chrono::milliseconds pause) {
    const auto deadline = Clock::now() + pause;
    while (true) {
        discard_input();
        if (m_link.input.senders_gone()) {
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return true;
        }
        pollfd wake{m_wake->fd(), POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(left)) > 0) {
            m_wake->clear();
        }
    }
}

// Makes the lost link again with growing pauses; true once the shell is back, false when the
// handle was dropped meanwhile. A host key that is no longer trusted ends the retries at once.
Result<bool> Worker::reconnect() {
    drop_link();
    discard_input();
    m_link.status.set(support::WorkerStatus{support::WorkerStatus::Kind::Connecting, kReconnecting});
    support::wake_if_set(m_link.wake);
    std::string last = "the connection was lost";
    for (int attempt = 1;; ++attempt) {
        const auto pause = m_timing.reconnect.pause_before(attempt);
        if (!pause) {
            return fail("the connection was lost and could not be made again: " + last);
        }
        if (!pause_for(*pause)) {
            return false;
        }
        m_remote_done = false;
        auto ready = connect();
        if (ready) {
            ready = open_shell();
        }
        if (ready) {
            discard_input();
            return true;
        }
        drop_link();
        if (m_link.input.senders_gone()) {
            return false;
        }
        if (m_link.host_key.get()) {
            return fail(ready.error());
        }
        last = ready.error();
    }
}

void Worker::publish_connected() {
    m_link.status.with_locked([](support::WorkerStatus& status) {
        if (!status.is_failed()) {
            status = support::WorkerStatus::connected();
        }
    });
    support::wake_if_set(m_link.wake);
}

// Frees the event loop and hands the session's socket back to the session. libssh frees what
// ssh_event_add_fd allocated only in ssh_event_remove_fd, so the wake descriptor is removed first.
void Worker::close_event() {
    if (m_event) {
        ssh_event_remove_fd(m_event.get(), m_wake->fd());
        m_event.reset();
    }
}

// Gives the kernel the packets libssh still holds (the end of file, say), for a bounded time.
void Worker::flush_output() {
    const auto deadline = Clock::now() + kFlushLimit;
    while ((ssh_get_poll_flags(m_session.get()) & SSH_WRITE_PENDING) != 0 && !connection_gone()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return;
        }
        errno = 0;
        if (ssh_event_dopoll(m_event.get(), static_cast<int>(left)) == SSH_ERROR && errno != EINTR) {
            return;
        }
    }
}

// The ending sequence: end of file when the handle was dropped, then a disconnect by the
// application.
void Worker::finish(LoopEnd end) {
    if (end == LoopEnd::HandleDropped && !connection_gone()) {
        ssh_channel_send_eof(m_channel);
        flush_output();
    }
    close_event();
    ssh_disconnect(m_session.get()); // also frees the channel
    m_channel = nullptr;
    m_link.status.with_locked([](support::WorkerStatus& status) {
        if (status.kind == support::WorkerStatus::Kind::Connected) {
            status = support::WorkerStatus::ended();
        }
    });
    support::wake_if_set(m_link.wake);
}

Result<void> Worker::run() {
    // Notes about the user's configuration go first, where a terminal user looks, as the lines
    // an ssh client writes before the login.
    for (const auto& note : m_request.notes) {
        if (!m_link.output.send("remote: " + note + "\r\n")) {
            break;
        }
    }
    auto ready = connect();
    if (ready) {
        ready = open_shell();
    }
    while (ready) {
        publish_connected();
        auto end = shuttle();
        if (!end) {
            ready = fail(end.error());
            break;
        }
        if (*end != LoopEnd::Lost || m_timing.reconnect.attempts == 0) {
            finish(*end);
            return {};
        }
        auto again = reconnect();
        if (!again) {
            ready = fail(again.error());
        } else if (!*again) {
            // The user let the session go while it was being made again.
            m_link.status.set(support::WorkerStatus::ended());
            support::wake_if_set(m_link.wake);
            return {};
        }
    }
    // After an error the connection is simply dropped: no end of file, no disconnect.
    drop_link();
    return fail(ready.error());
}

} // namespace

void run_ssh_worker(SshRequest request, WorkerLink link, SshTiming timing) noexcept {
    try {
        const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) {
            publish_failure(link, std::string("runtime: ") + std::strerror(errno));
            return;
        }
        auto wake = std::make_shared<WakeFd>(fd);
        link.input.set_wake([wake] { wake->signal(); });
        // A handle dropped before the hook was installed left no wake behind; only the queue
        // itself can tell, and it is asked after the hook is in place so no drop slips between.
        if (link.input.senders_gone()) {
            publish_failure(link, kClosedBeforeConnected);
            return;
        }
        Worker worker(std::move(request), link, wake, timing);
        if (auto outcome = worker.run(); !outcome) {
            publish_failure(link, outcome.error());
        }
    } catch (const std::exception& error) {
        publish_failure(link, std::string("runtime: ") + error.what());
    } catch (...) {
        publish_failure(link, "runtime: unexpected failure in the SSH worker");
    }
}

} // namespace remote::ssh
