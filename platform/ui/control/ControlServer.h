#pragma once

// A window's control socket: accepts local clients of the window's own user and answers their
// requests, one line each, without ever blocking the loop that serves it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <poll.h>

#include "platform/ui/control/ClientConnection.h"
#include "platform/ui/control/ControlListener.h"
#include "platform/ui/control/ControlTarget.h"
#include "support/Result.h"

namespace pemu_ui::control {

/// Threads: `serve` and `poll_set` on the UI thread; the descriptors `poll_set` lists may be
/// polled by another thread while the UI thread leaves the server alone (see ControlWaker).
class ControlServer {
  public:
    /// Clients served at once; a further one is closed as soon as it is accepted.
    static constexpr std::size_t kMaxClients = 8;

    /// Opens `<runtime_dir>/<app_id>/ctl-<pid>.sock` from `$XDG_RUNTIME_DIR`, preparing the
    /// folder. Fails with one sentence when the socket cannot be offered.
    [[nodiscard]] static support::Result<std::unique_ptr<ControlServer>> open_for(std::string_view app_id);
    /// The same in the folder `dir` (already prepared), accepting peers of `own_uid` only.
    [[nodiscard]] static support::Result<std::unique_ptr<ControlServer>> open_in(const std::string& dir,
                                                                                 uid_t own_uid);

    ControlServer(ControlListener listener, uid_t own_uid);

    /// Accepts waiting clients, reads their requests, answers each against `target` and sends
    /// what the sockets take. Never blocks.
    void serve(ControlTarget& target);

    /// What to wait for: the listener, and each client for input, plus output while answers
    /// wait for it.
    [[nodiscard]] std::vector<pollfd> poll_set() const;

    [[nodiscard]] const std::string& socket_path() const { return m_listener.path(); }
    [[nodiscard]] std::size_t client_count() const { return m_clients.size(); }

  private:
    void accept_clients();
    /// Reads and answers one client; false when it is to be closed.
    bool serve_client(ClientConnection& client, ControlTarget& target);

    ControlListener m_listener;
    uid_t m_own_uid;
    std::vector<std::unique_ptr<ClientConnection>> m_clients;
};

} // namespace pemu_ui::control
