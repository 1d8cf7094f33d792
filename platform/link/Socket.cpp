/*
 * Opens, connects and drives non-blocking TCP sockets whose waits can be ended by a stop signal, a
 * wake descriptor or a deadline. Text addresses go through parse_host_port, are resolved (blocking
 * for a listener, on a detached thread for a connection), and each resolved address is tried in
 * turn. wait_ready is the one poll loop; write_all and read_exact call it whenever send or recv
 * would block. All three report through IoError kinds Stopped, TimedOut, Closed and System. A name
 * lookup shares a PendingLookup with its thread: a mutex guards the answer, and an eventfd signals
 * when it is ready.
 */
#include "platform/link/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace pemu_link::detail {

namespace {

// At most this many completed connections wait in the kernel queue before accept takes them.
constexpr int kListenBacklog = 16;
// Probing starts after 30 idle seconds and repeats every 10 seconds; after 3 unanswered probes the
// connection drops, so 30 + 3 × 10 = 60 seconds.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;

// Reads errno at once, so it must be called right after the failing call, before anything else can
// change errno.
std::string errno_text() {
    return std::strerror(errno);
}

/// Lookup hints for TCP addresses of any family with a numeric port, plus `flags`.
addrinfo stream_hints(int flags) {
    // Zero-initialised, so the fields getaddrinfo requires to be zero or null are. The port always
    // comes from std::to_string, so AI_NUMERICSERV skips any service-name lookup.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    return hints;
}

// getaddrinfo returns its own status codes rather than errno, so they are turned into text with
// gai_strerror.
std::string lookup_failure(const HostPort& target, int status) {
    return "cannot resolve " + target.host + ": " + ::gai_strerror(status);
}

/// The addresses to listen on. Blocking is fine here: a listener starts once, with its program.
support::Result<AddrInfoPtr> resolve_for_listen(const HostPort& target) {
    // AI_PASSIVE asks for addresses suitable for bind rather than connect.
    const addrinfo hints = stream_hints(AI_PASSIVE);
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &found);
    if (status != 0) {
        return support::fail(lookup_failure(target, status));
    }
    // AddrInfoPtr now owns the list and releases it with freeaddrinfo.
    return AddrInfoPtr(found);
}

/// One name lookup on a thread of its own. The thread owns its share, so a caller that gave up
/// leaves it to finish and free the answer whenever the resolver replies.
struct PendingLookup {
    // Guards status and found between the lookup thread, which writes them, and the waiting
    // caller, which reads them.
    std::mutex mutex;
    // Holds this value until the thread stores the resolver's real status.
    int status = EAI_SYSTEM;
    AddrInfoPtr found;
    // Non-blocking eventfd that becomes readable when the thread writes to it. Creation can fail,
    // and resolve_for_connect checks for that before starting the thread.
    support::UniqueFd done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

// INET6_ADDRSTRLEN fits either family. IPv6 is bracketed so the port's colon stays unambiguous, as
// parse_host_port expects. Any family other than AF_INET6 is read as IPv4.
std::string format_address(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return fmt::format("[{}]:{}", text, ntohs(v6->sin6_port));
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(v4->sin_port));
}

// Example: 250.4 ms left gives a count of 250 and a wait of 251. A deadline already passed gives
// 0, so poll returns at once. A distant deadline is capped at 60 s per poll, and the caller's loop
// simply waits again.
int millis_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Rounded up so a wait never ends a hair before its deadline and spins.
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
}

// Non-blocking and close-on-exec are set at creation, in the same call. Callers test the result
// with !fd and then read errno.
support::UniqueFd open_socket(const addrinfo& info) {
    return support::UniqueFd(
        ::socket(info.ai_family, info.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, info.ai_protocol));
}

} // namespace

// First tries the host as a numeric address with no resolver involved. Only when that fails does
// it run a full lookup on a detached thread.
tl::expected<AddrInfoPtr, IoError> resolve_for_connect(const HostPort& target, const StopSignal& stop,
                                                        Clock::time_point deadline, LookupFunction lookup) {
    const addrinfo hints = stream_hints(0);
    const std::string port = std::to_string(target.port);

    // An address needs no resolver, and most device addresses are addresses.
    const addrinfo numeric_hints = stream_hints(AI_NUMERICHOST);
    addrinfo* found = nullptr;
    if (lookup(target.host.c_str(), port.c_str(), &numeric_hints, &found) == 0) {
        return AddrInfoPtr(found);
    }

    // A resolver that never answers must not hold the session past its deadline or its stop:
    // the lookup cannot be interrupted, so it runs aside and this side waits for it or gives up.
    auto pending = std::make_shared<PendingLookup>();
    if (!pending->done) {
        return tl::unexpected(IoError{IoFailure::System, errno_text()});
    }
    try {
        // host and port are captured by value because target and the local port string may be gone
        // before the thread runs.
        std::thread([pending, lookup, host = target.host, port, hints] {
            addrinfo* answer = nullptr;
            const int status = lookup(host.c_str(), port.c_str(), &hints, &answer);
            // The lock is taken before storing, so the caller never sees a status without its
            // answer.
            std::lock_guard lock(pending->mutex);
            pending->status = status;
            // If the caller has already given up, this answer is freed when the thread's
            // shared_ptr, the last one, goes away.
            pending->found.reset(answer);
            const std::uint64_t one = 1;
            // The write makes done readable, which ends the caller's wait_ready.
            [[maybe_unused]] const auto written = ::write(pending->done.get(), &one, sizeof one);
        }).detach();
    } catch (const std::system_error& error) {
        // std::thread throws std::system_error when it cannot start a thread.
        return tl::unexpected(IoError{IoFailure::System, error.code().message()});
    }
    // wake_fd is -1, so a successful return means only that done became readable, which happens
    // after the answer was stored.
    auto ready = wait_ready(pending->done.get(), POLLIN, stop, -1, deadline);
    if (!ready) {
        // The generic "timed out" is replaced so the message names the host that did not resolve.
        if (ready.error().kind == IoFailure::TimedOut) {
            ready.error().text = "looking up " + target.host + " timed out";
        }
        return tl::unexpected(ready.error());
    }
    std::lock_guard lock(pending->mutex);
    if (pending->status != 0) {
        return tl::unexpected(IoError{IoFailure::System, lookup_failure(target, pending->status)});
    }
    // Moves the answer out, leaving the thread's shared struct with an empty pointer.
    return std::move(pending->found);
}

// Examples: "[::1]:8080" gives host "::1" and port 8080. "a:b:80" is refused because an
// unbracketed host may hold no colon. "[::1]" is refused for having no port. "[]:80" is refused
// for an empty host.
support::Result<HostPort> parse_host_port(std::string_view text) {
    HostPort out;
    std::string_view port_text;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return support::fail("address \"" + std::string(text) + "\" is not [IPV6]:PORT");
        }
        out.host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos || text.find(':') != colon) {
            return support::fail("address \"" + std::string(text) + "\" is not HOST:PORT");
        }
        out.host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    }
    unsigned port = 0;
    // from_chars takes only digits, so "+80", "80x" and values too large for unsigned all fail;
    // 70000 parses but fails the range check.
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (out.host.empty() || port_text.empty() || error != std::errc{} ||
        end != port_text.data() + port_text.size() || port > 65535) {
        return support::fail("address \"" + std::string(text) +
                             "\" is not HOST:PORT with a port up to 65535");
    }
    out.port = static_cast<std::uint16_t>(port);
    return out;
}

// Returns "?" when getsockname fails, for example on a descriptor that is not a socket.
std::string local_address_of(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return "?";
    }
    return format_address(address);
}

// Returns "?" when getpeername fails, for example on a socket that is not connected.
std::string peer_address_of(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return "?";
    }
    return format_address(address);
}

support::Result<support::UniqueFd> listen_tcp(std::string_view address) {
    auto target = parse_host_port(address);
    if (!target) {
        return support::fail(target.error());
    }
    auto infos = resolve_for_listen(*target);
    if (!infos) {
        return support::fail(infos.error());
    }
    // Keeps only the most recent failure's text; the first address that both binds and listens is
    // returned.
    std::string last_error = "no usable address";
    for (const addrinfo* info = infos->get(); info != nullptr; info = info->ai_next) {
        auto fd = open_socket(*info);
        if (!fd) {
            last_error = errno_text();
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd.get(), info->ai_addr, info->ai_addrlen) != 0 ||
            ::listen(fd.get(), kListenBacklog) != 0) {
            last_error = errno_text();
            continue;
        }
        return fd;
    }
    return support::fail("cannot listen on " + std::string(address) + ": " + last_error);
}

tl::expected<support::UniqueFd, IoError> connect_tcp(std::string_view address, const StopSignal& stop,
                                                     Clock::time_point deadline) {
    auto target = parse_host_port(address);
    if (!target) {
        return tl::unexpected(IoError{IoFailure::System, target.error()});
    }
    auto infos = resolve_for_connect(*target, stop, deadline);
    if (!infos) {
        return tl::unexpected(infos.error());
    }
    IoError last{IoFailure::System, "no usable address"};
    for (const addrinfo* info = infos->get(); info != nullptr; info = info->ai_next) {
        auto fd = open_socket(*info);
        if (!fd) {
            last = {IoFailure::System, errno_text()};
            continue;
        }
        // A non-blocking connect usually returns EINPROGRESS; the outcome is known only after the
        // socket becomes writable.
        if (::connect(fd.get(), info->ai_addr, info->ai_addrlen) != 0 && errno != EINPROGRESS) {
            last = {IoFailure::System, errno_text()};
            continue;
        }
        auto ready = wait_ready(fd.get(), POLLOUT, stop, -1, deadline);
        if (!ready) {
            // The stop signal and the deadline apply to every address, so either one ends the
            // whole attempt. Any other failure moves on to the next address.
            if (ready.error().kind == IoFailure::Stopped || ready.error().kind == IoFailure::TimedOut) {
                return tl::unexpected(ready.error());
            }
            last = ready.error();
            continue;
        }
        int error = 0;
        socklen_t size = sizeof error;
        // wait_ready also reports errors and hang-ups as ready, so SO_ERROR decides whether the
        // connect succeeded. When getsockopt itself fails, its errno is reported instead.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            last = {IoFailure::System, std::strerror(error != 0 ? error : errno)};
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        return fd;
    }
    return tl::unexpected(last);
}

// Checks the stop descriptors first, so a stop wins over data arriving in the same poll. Readiness
// of fd wins over a wake. EINTR and early returns simply loop, and each pass recomputes the
// timeout.
tl::expected<int, IoError> wait_ready(int fd, short events, const StopSignal& stop, int wake_fd,
                                      Clock::time_point deadline, int also_stop_fd) {
    for (;;) {
        // A negative descriptor is ignored by poll, so the optional entries need no special case.
        pollfd entries[4] = {
            {stop.fd(), POLLIN, 0}, {fd, events, 0}, {wake_fd, POLLIN, 0}, {also_stop_fd, POLLIN, 0}};
        const nfds_t count = 4;
        const int timeout = millis_until(deadline);
        const int ready = ::poll(entries, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return tl::unexpected(IoError{IoFailure::System, errno_text()});
        }
        if ((entries[0].revents & POLLIN) != 0 || (entries[3].revents & POLLIN) != 0) {
            return tl::unexpected(IoError{IoFailure::Stopped, "stopped"});
        }
        if (entries[1].revents != 0) {
            // Errors and hang-ups count as ready: the following read or write reports them.
            return 0;
        }
        if ((entries[2].revents & POLLIN) != 0) {
            return 1;
        }
        // Reports a timeout only when poll found nothing and the deadline has truly passed. A
        // 60-second slice ending early just loops.
        if (ready == 0 && Clock::now() >= deadline) {
            return tl::unexpected(IoError{IoFailure::TimedOut, "timed out"});
        }
    }
}

tl::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes, const StopSignal& stop,
                                      Clock::time_point deadline, int also_stop_fd) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE, whose default
        // action ends the process. A partial send moves the span forward and sends again.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto ready = wait_ready(fd, POLLOUT, stop, -1, deadline, also_stop_fd);
            if (!ready) {
                return tl::unexpected(ready.error());
            }
            continue;
        }
        // EPIPE and ECONNRESET are reported as Closed, so callers can tell a peer going away from
        // other system errors.
        const bool closed = n == 0 || errno == EPIPE || errno == ECONNRESET;
        return tl::unexpected(IoError{closed ? IoFailure::Closed : IoFailure::System, errno_text()});
    }
    return {};
}

tl::expected<void, IoError> read_exact(int fd, std::span<std::uint8_t> out, const StopSignal& stop,
                                       Clock::time_point deadline, int also_stop_fd) {
    while (!out.empty()) {
        const ssize_t n = ::recv(fd, out.data(), out.size(), 0);
        if (n > 0) {
            out = out.subspan(static_cast<std::size_t>(n));
            continue;
        }
        // recv returns 0 on an orderly close, even when only part of out has been filled.
        if (n == 0) {
            return tl::unexpected(IoError{IoFailure::Closed, "the peer closed the connection"});
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            auto ready = wait_ready(fd, POLLIN, stop, -1, deadline, also_stop_fd);
            if (!ready) {
                return tl::unexpected(ready.error());
            }
            continue;
        }
        const bool closed = errno == ECONNRESET;
        return tl::unexpected(IoError{closed ? IoFailure::Closed : IoFailure::System, errno_text()});
    }
    return {};
}

// Each setsockopt result is ignored. The function also sets TCP_NODELAY, as connect_tcp does.
void enable_keepalive(int fd) {
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
                 sizeof kKeepAliveIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

} // namespace pemu_link::detail
