/*
 * Asks the kernel, through SO_PEERCRED, for the user id of the process at the other end of a
 * socket.
 */
#include "platform/ui/control/PeerCheck.h"

#include <sys/socket.h>

namespace pemu_ui::control {

std::optional<uid_t> peer_uid(int fd) {
    struct ucred credentials {};
    socklen_t size = sizeof(credentials);
    // A short answer is refused too, so a partial ucred never yields a uid.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
}

} // namespace pemu_ui::control
