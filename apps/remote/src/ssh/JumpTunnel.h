#pragma once

// The road through one jump host: a direct-tcpip channel of the jump host's session, bridged to
// one end of a socket pair whose other end carries the next SSH session as if it were a TCP
// connection. No external program is involved: a small thread of its own ("remote-ssh-jump")
// copies bytes both ways for as long as the tunnel object lives.

#include <memory>
#include <thread>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "support/CDeleter.h"
#include "support/Result.h"

namespace remote::ssh {

using JumpSessionPtr = support::CHandle<ssh_session_struct, &ssh_free>;

class JumpTunnel {
  public:
    /// Bytes taken from one side before the other gets its turn.
    static constexpr std::size_t kChunkBytes = 32 * 1024;

    /// Takes `session` (connected, authenticated, non-blocking) and `channel`, a direct-tcpip
    /// channel of it that is open, and starts the copying thread. The returned tunnel's
    /// `take_fd()` is the next hop's connection. Fails with the system's reason when the socket
    /// pair or the thread cannot be made. Worker thread.
    [[nodiscard]] static support::Result<std::unique_ptr<JumpTunnel>> start(JumpSessionPtr session,
                                                                            ssh_channel channel);

    JumpTunnel(const JumpTunnel&) = delete;
    JumpTunnel& operator=(const JumpTunnel&) = delete;
    /// Stops the thread, waits for it, and disconnects the jump host's session. Worker thread.
    ~JumpTunnel();

    /// The descriptor the next session runs over; the caller owns it from then on. Once only.
    [[nodiscard]] int take_fd();

  private:
    JumpTunnel() = default;
    void run() noexcept;
    void copy_to_channel();

    static int on_data(ssh_session, ssh_channel, void* data, uint32_t length, int, void* self);
    static void on_end(ssh_session, ssh_channel, void* self);
    static int on_local(socket_t, int, void* self);
    static int on_stop(socket_t, int, void* self);

    JumpSessionPtr m_session;
    ssh_channel m_channel = nullptr;
    int m_local = -1;  ///< this tunnel's end of the pair
    int m_remote = -1; ///< the end handed to the next session
    int m_stop = -1;   ///< an eventfd the destructor signals
    bool m_done = false;
    bool m_local_ready = false;
    ssh_channel_callbacks_struct m_callbacks{};
    std::thread m_thread;
};

} // namespace remote::ssh
