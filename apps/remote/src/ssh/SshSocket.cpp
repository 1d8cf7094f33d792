/*
 * Opens the TCP connection of a session. `connect_host` resolves the name, and `connect_first`
 * walks the resulting address list. `connect_one` makes a non-blocking connect per address,
 * waiting in poll on the socket and on the caller's watch descriptor. A watch that answers stop
 * ends the whole walk with its message; any other failure moves on to the next address.
 */
#include "ssh/SshSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/CDeleter.h"

namespace remote::ssh {

namespace {

using Clock = std::chrono::steady_clock;
using AddrInfoPtr = support::CHandle<addrinfo, &::freeaddrinfo>;

int remaining_ms(Clock::time_point deadline) {
    // Rounds up, so 0.4 ms left gives 1 ms rather than a zero-timeout poll. A deadline already
    // passed gives 0, never a negative value.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// One non-blocking connect, bounded by `deadline`.
support::Result<SocketFd> connect_one(const addrinfo& address, Clock::time_point deadline, const ConnectWatch& watch) {
    SocketFd socket(
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (socket.get() < 0) {
        return support::fail(std::strerror(errno));
    }
    // A connect that completes at once skips the wait.
    if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0) {
        return socket;
    }
    if (errno != EINPROGRESS) {
        return support::fail(std::strerror(errno));
    }
    while (true) {
        pollfd fds[2] = {{socket.get(), POLLOUT, 0}, {watch.fd, POLLIN, 0}};
        // The watch descriptor is polled only when one is set.
        const int ready = ::poll(fds, watch.fd >= 0 ? 2 : 1, remaining_ms(deadline));
        // A signal cut the wait short. Polling again recomputes the time left from the same
        // deadline.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return support::fail(std::strerror(errno));
        }
        // The stop question is asked after every return from poll, whichever descriptor fired, and
        // also on timeout.
        if (watch.stop && watch.stop()) {
            return support::fail(watch.stopped_message);
        }
        // Any event on the socket (writable, error or hang-up) ends the wait; SO_ERROR below tells
        // which.
        if (fds[0].revents != 0) {
            break;
        }
        if (Clock::now() >= deadline) {
            return support::fail(std::strerror(ETIMEDOUT));
        }
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A finished non-blocking connect reports its outcome only through SO_ERROR; for example,
    // ECONNREFUSED becomes "Connection refused".
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return support::fail(std::strerror(errno));
    }
    if (error != 0) {
        return support::fail(std::strerror(error));
    }
    return socket;
}

} // namespace

SocketFd::~SocketFd() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

support::Result<SocketFd> connect_first(const addrinfo* addresses, std::chrono::milliseconds budget,
                                        const ConnectWatch& watch) {
    // This text is returned only when the list holds no address.
    std::string last = "could not resolve to any addresses";
    std::size_t tried = 0;
    // `tried` caps the walk at kMaxConnectAddresses (8) entries, taken in the resolver's order.
    for (const addrinfo* address = addresses; address != nullptr && tried < kMaxConnectAddresses;
         address = address->ai_next, ++tried) {
        // Each address gets the whole budget: one that never answers must not use up the time
        // of the addresses behind it.
        auto socket = connect_one(*address, Clock::now() + budget, watch);
        if (socket) {
            return socket;
        }
        // A stopped attempt ends the walk instead of moving on to the next address.
        if (watch.stop && watch.stop()) {
            return support::fail(watch.stopped_message);
        }
        // Only the last failure's text is kept.
        last = socket.error();
    }
    return support::fail(last);
}

support::Result<SocketFd> connect_host(const std::string& host, std::uint16_t port, std::chrono::milliseconds budget,
                                       const ConnectWatch& watch) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so no service-name lookup happens.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    // EAI_SYSTEM means the reason is in errno, not in `gai_strerror`.
    if (rc == EAI_SYSTEM) {
        return support::fail(std::strerror(errno));
    }
    if (rc != 0) {
        return support::fail(::gai_strerror(rc));
    }
    // The list is freed with `freeaddrinfo` when this returns, after `connect_first` has walked
    // it.
    const AddrInfoPtr addresses(list);
    return connect_first(addresses.get(), budget, watch);
}

} // namespace remote::ssh
