#pragma once

// A window's control socket: accepts local clients of the window's own user and answers their
// requests, one line each, without ever blocking the loop that serves it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <poll.h>

#include "platform/ui/control/ClientConnection.h"
#include "platform/ui/control/ControlListener.h"
#include "platform/ui/control/ControlRequests.h"
#include "platform/ui/control/ControlTarget.h"
#include "platform/ui/control/OperationBook.h"
#include "support/Result.h"

namespace pemu_ui::control {

/// Threads: `serve`, `poll_set` and `poll_timeout` on the UI thread; the descriptors
/// `poll_set` lists may be polled by another thread while the UI thread leaves the server alone
/// (see ControlWaker).
class ControlServer {
  public:
    using Clock = std::chrono::steady_clock;

    /// Clients served at once; a further one is closed as soon as it is accepted.
    static constexpr std::size_t kMaxClients = 8;
    /// Requests of one client answered per turn; the rest wait for the next turn, so one busy
    /// client leaves room for the others and for the window itself.
    static constexpr std::size_t kRequestsPerTurn = 16;
    /// How long accepting rests after the process ran out of descriptors (the waiting
    /// connection keeps the listener ready, and watching it would only wake the loop again).
    static constexpr std::chrono::milliseconds kAcceptRest{100};
    /// How often operations begun through the socket are polled while any runs.
    static constexpr std::chrono::milliseconds kOperationPollInterval{50};

    /// Opens `<runtime_dir>/<app_id>/ctl-<pid>.sock` from `$XDG_RUNTIME_DIR`, preparing the
    /// folder. Fails with one sentence when the socket cannot be offered.
    [[nodiscard]] static support::Result<std::unique_ptr<ControlServer>> open_for(std::string_view app_id);
    /// The same in the folder `dir` (already prepared), accepting peers of `own_uid` only.
    [[nodiscard]] static support::Result<std::unique_ptr<ControlServer>> open_in(const std::string& dir,
                                                                                 uid_t own_uid);

    ControlServer(ControlListener listener, uid_t own_uid);

    /// Polls the operations begun through the socket, accepts waiting clients, answers up to
    /// kRequestsPerTurn requests of each against `target` and sends what the sockets take.
    /// Never blocks.
    void serve(ControlTarget& target);

    /// What to wait for: the listener (unless accepting rests), each client for input while it
    /// has no request waiting and for output while answers wait, and each screenshot's file
    /// while its picture waits for room.
    [[nodiscard]] std::vector<pollfd> poll_set() const;
    /// How long the wait on `poll_set` may last before `serve` is due anyway, in milliseconds
    /// (-1: no limit): 0 while a client has requests left over from this turn.
    [[nodiscard]] int poll_timeout() const;

    [[nodiscard]] const std::string& socket_path() const { return m_listener.path(); }
    [[nodiscard]] std::size_t client_count() const { return m_clients.size(); }

  private:
    struct Client {
        std::unique_ptr<ClientConnection> connection;
        std::optional<PendingScreenshot> screenshot;
        bool too_long = false; ///< a line passed the limit: answered after the lines before it
    };

    void accept_clients(Clock::time_point now);
    /// Reads and answers one client; false when it is to be closed.
    bool serve_client(Client& client, ControlTarget& target);
    /// Writes on a waiting screenshot; false while it still waits for room.
    static bool finish_screenshot(Client& client);
    [[nodiscard]] static bool has_work_now(const Client& client);

    ControlListener m_listener;
    uid_t m_own_uid;
    std::vector<Client> m_clients;
    OperationBook m_operations;
    std::optional<Clock::time_point> m_accept_rests_until;
};

} // namespace pemu_ui::control
