#pragma once

// The TCP connection under an SSH session. The worker resolves the host and connects the socket
// itself, so that every address the name resolves to is tried, each within its own time budget,
// and so that a dropped handle is noticed while connecting; libssh then runs over the socket.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <netdb.h>

#include "support/Result.h"

namespace remote::ssh {

/// The most addresses of one host name that are tried, so that a name with a long address list
/// cannot keep a session connecting for many budgets.
inline constexpr std::size_t kMaxConnectAddresses = 8;

/// An owned socket descriptor, closed on destruction unless released.
class SocketFd {
public:
    SocketFd() = default;
    explicit SocketFd(int fd) : m_fd(fd) {}
    SocketFd(SocketFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    SocketFd& operator=(SocketFd other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    SocketFd(const SocketFd&) = delete;
    ~SocketFd();

    [[nodiscard]] int get() const { return m_fd; }
    /// Hands the descriptor over; this object no longer closes it.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

/// What a connection attempt watches besides its socket: a descriptor that becomes readable
/// when the caller may want to stop, and the question whether it does. Both may be empty.
struct ConnectWatch {
    int fd = -1;
    std::function<bool()> stop;
    /// The error returned when `stop` answers true.
    std::string stopped_message;
};

/// Tries the addresses of `addresses` in order (at most kMaxConnectAddresses of them), each
/// with a non-blocking connect that may take up to `budget`; returns the first connected
/// socket (still non-blocking). Fails with the last attempt's reason ("Connection refused",
/// "Connection timed out", ...) when none answers, or with the watch's message. Worker thread.
[[nodiscard]] support::Result<SocketFd> connect_first(const addrinfo* addresses, std::chrono::milliseconds budget,
                                                      const ConnectWatch& watch);

/// Resolves `host` and `port` (numeric or by name) and calls connect_first on the result. A
/// failure to resolve gives the resolver's text. Worker thread.
[[nodiscard]] support::Result<SocketFd> connect_host(const std::string& host, std::uint16_t port,
                                                     std::chrono::milliseconds budget, const ConnectWatch& watch);

} // namespace remote::ssh
