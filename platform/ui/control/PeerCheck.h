#pragma once

// Who is on the other end of a control connection. The socket's folder is already private,
// but the kernel's word on the peer is checked as well, so a socket that leaked to another
// user (a bind mount, a passed descriptor) still answers nobody but its owner.

#include <optional>
#include <sys/types.h>

namespace pemu_ui::control {

/// The user id of the process that connected `fd` (SO_PEERCRED); none when the kernel does not
/// say. Any thread.
[[nodiscard]] std::optional<uid_t> peer_uid(int fd);

/// Whether a peer may use the socket: only a known peer of the window's own user.
[[nodiscard]] constexpr bool peer_allowed(std::optional<uid_t> peer, uid_t own) {
    return peer.has_value() && *peer == own;
}

} // namespace pemu_ui::control
