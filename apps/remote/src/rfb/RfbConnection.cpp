/*
 * Opens a TCP connection to an RFB server and moves bytes over a non-blocking socket whose every
 * wait is bounded. connect resolves the host and connect_any tries each address through
 * connect_one, which polls for writability under its own deadline and the optional stop watch.
 * read_exact first drains the receive buffer, whose unread bytes lie between m_begin and m_end. It
 * then receives large remainders straight into the caller's span, or refills the buffer through
 * fill_buffer and copies from it. Both reads and write_all block only in wait_for, which applies
 * the absolute deadline, the stall limit and the stop watch to each wait.
 */
#include "rfb/RfbConnection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "support/CDeleter.h"

namespace remote::rfb {

namespace {

/// Size of the receive buffer; reads larger than this go straight into the caller's memory.
constexpr std::size_t kReceiveBufferBytes = 64 * 1024;

using AddrInfoPtr = support::CHandle<addrinfo, &::freeaddrinfo>;

// AI_NUMERICSERV fits because the service is the port printed in decimal. The returned handle owns
// the list and frees it with freeaddrinfo.
RfbResult<AddrInfoPtr> resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    // EAI_SYSTEM means the resolver left the real cause in errno, so it is mapped like any system
    // error.
    if (rc == EAI_SYSTEM) {
        return rfb_fail(RfbError::from_errno(errno));
    }
    if (rc != 0) {
        return rfb_fail(RfbError::io(::gai_strerror(rc)));
    }
    // An empty list on success is still reported as a failure, so callers always get at least one
    // address.
    if (list == nullptr) {
        return rfb_fail(RfbError::io("could not resolve to any addresses"));
    }
    return AddrInfoPtr(list);
}

/// Closes a socket on every path that does not hand it on.
struct SocketGuard {
    int fd = -1;
    ~SocketGuard() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Hands the descriptor to the caller and leaves -1 behind, so the destructor no longer closes
    // it.
    int release() { return std::exchange(fd, -1); }
};

// Rounds up so a wait is not cut short: 0.3 ms left becomes 1 ms, not 0. A deadline already past
// clamps to 0, which makes poll return at once.
int remaining_ms(RfbConnection::Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RfbConnection::Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

enum class Wake : std::uint8_t { Ready, TimedOut, Woken };

/// Polls `fd` for `events` and, when given, the stop watch's descriptor, for at most `timeout_ms`.
/// A wake that asks to stop becomes a Stopped error; any other wake is reported as Woken.
RfbResult<Wake> poll_socket(int fd, short events, int timeout_ms, const std::optional<RfbStopWatch>& stop) {
    // Without a stop watch the second entry carries fd -1, but only one entry is passed to poll,
    // so it is ignored.
    std::array<pollfd, 2> entries{pollfd{fd, events, 0}, pollfd{stop ? stop->fd() : -1, POLLIN, 0}};
    while (true) {
        // After EINTR the loop polls again with the same timeout_ms, so a signal can lengthen the
        // total wait.
        const int ready = ::poll(entries.data(), stop ? 2 : 1, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return rfb_fail(RfbError::from_errno(errno));
        }
        if (ready == 0) {
            return Wake::TimedOut;
        }
        // Stopping wins over a readable socket: a server that keeps sending must not keep a
        // dropped session alive.
        if (stop && entries[1].revents != 0) {
            if (stop->consume_wake()) {
                return rfb_fail(RfbError::stopped());
            }
            // A wake that was not a stop while the socket is idle is Woken. If the socket is also
            // ready, Ready wins so the caller can make progress.
            if (entries[0].revents == 0) {
                return Wake::Woken;
            }
        }
        return Wake::Ready;
    }
}

/// One non-blocking connect attempt bounded by `deadline`; the connected socket or the error.
RfbResult<int> connect_one(const addrinfo& address, RfbConnection::Clock::time_point deadline,
                           const std::optional<RfbStopWatch>& stop) {
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        return rfb_fail(RfbError::from_errno(errno));
    }
    SocketGuard guard{fd};
    // Immediate success skips polling. EINPROGRESS is the normal answer on a non-blocking socket,
    // and any other error ends this attempt.
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return rfb_fail(RfbError::from_errno(errno));
        }
        // Woken just loops, and each pass recomputes the time left to the same deadline.
        while (true) {
            auto wake = poll_socket(fd, POLLOUT, remaining_ms(deadline), stop);
            if (!wake) {
                return rfb_fail(wake.error());
            }
            if (*wake == Wake::TimedOut) {
                return rfb_fail(RfbError::timed_out());
            }
            if (*wake == Wake::Ready) {
                break;
            }
        }
        // Writability only says the attempt finished. SO_ERROR holds its result, so a refused
        // connect becomes a Refused error here.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return rfb_fail(RfbError::from_errno(errno));
        }
        if (error != 0) {
            return rfb_fail(RfbError::from_errno(error));
        }
    }
    const int one = 1;
    // Small input messages must leave at once; a failure here only costs latency.
    static_cast<void>(::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one));
    return guard.release();
}

} // namespace

RfbResult<RfbConnection> RfbConnection::connect(const std::string& host, std::uint16_t port,
                                                std::chrono::milliseconds limit,
                                                std::optional<RfbStopWatch> stop) {
    auto addresses = resolve(host, port);
    if (!addresses) {
        return rfb_fail(addresses.error());
    }
    return connect_any(addresses->get(), limit, std::move(stop));
}

RfbResult<RfbConnection> RfbConnection::connect_any(const addrinfo* addresses, std::chrono::milliseconds limit,
                                                    std::optional<RfbStopWatch> stop) {
    // Returned unchanged only when the list is empty and the loop never runs.
    RfbError last = RfbError::io("could not resolve to any addresses");
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        // Each address has its own budget: an unreachable first address (often IPv6) must not
        // use up the time of the ones after it.
        auto fd = connect_one(*a, Clock::now() + limit, stop);
        if (fd) {
            RfbConnection connection(*fd);
            // The stop watch is passed by reference to every attempt and is moved into the
            // connection only once one succeeds.
            connection.set_stop_watch(std::move(stop));
            return connection;
        }
        // A stop ends the whole search instead of moving on to the next address.
        if (fd.error().kind == RfbError::Kind::Stopped) {
            return rfb_fail(fd.error());
        }
        last = fd.error();
    }
    return rfb_fail(last);
}

RfbConnection::RfbConnection(int fd) : m_fd(fd) {}

// The moved-from side gets fd -1 and an empty buffer range, so its destructor closes nothing and
// it reports no buffered input.
RfbConnection::RfbConnection(RfbConnection&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_buffer(std::move(other.m_buffer)),
      m_begin(std::exchange(other.m_begin, 0)), m_end(std::exchange(other.m_end, 0)),
      m_deadline(other.m_deadline), m_stall_limit(other.m_stall_limit), m_stop(std::move(other.m_stop)) {}

RfbConnection& RfbConnection::operator=(RfbConnection&& other) noexcept {
    if (this != &other) {
        // The current socket is closed first, or it would leak when the other one is adopted.
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_buffer = std::move(other.m_buffer);
        m_begin = std::exchange(other.m_begin, 0);
        m_end = std::exchange(other.m_end, 0);
        m_deadline = other.m_deadline;
        m_stall_limit = other.m_stall_limit;
        m_stop = std::move(other.m_stop);
    }
    return *this;
}

RfbConnection::~RfbConnection() {
    close();
}

void RfbConnection::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// The stall deadline is fixed once per call, so Woken passes keep shrinking the same budget. With
// a 30 s stall limit and an absolute deadline 500 ms away, the first poll waits at most 500 ms.
RfbResult<void> RfbConnection::wait_for(short events) {
    // Wakes for queued input do not count as progress: the stall limit runs from here.
    const auto stall_deadline = Clock::now() + m_stall_limit;
    while (true) {
        int timeout = remaining_ms(stall_deadline);
        if (m_deadline) {
            timeout = std::min(timeout, remaining_ms(*m_deadline));
        }
        auto wake = poll_socket(m_fd, events, timeout, m_stop);
        if (!wake) {
            return rfb_fail(wake.error());
        }
        if (*wake == Wake::Ready) {
            return {};
        }
        if (*wake == Wake::TimedOut) {
            return rfb_fail(RfbError::timed_out());
        }
    }
}

// recv returning 0 is an orderly close and becomes EndOfStream. EAGAIN waits for readability and
// then tries recv again.
RfbResult<std::size_t> RfbConnection::receive_some(std::span<std::uint8_t> into) {
    while (true) {
        const ssize_t n = ::recv(m_fd, into.data(), into.size(), 0);
        if (n > 0) {
            return static_cast<std::size_t>(n);
        }
        if (n == 0) {
            return rfb_fail(RfbError::end_of_stream());
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return rfb_fail(RfbError::from_errno(errno));
        }
        if (auto r = wait_for(POLLIN); !r) {
            return rfb_fail(r.error());
        }
    }
}

RfbResult<void> RfbConnection::fill_buffer() {
    // The buffer is allocated on first use, so a connection that only writes never holds the 64
    // KiB.
    if (m_buffer.empty()) {
        m_buffer.resize(kReceiveBufferBytes);
    }
    // The range is emptied before receiving, so a failed receive leaves no stale bytes marked
    // unread.
    m_begin = 0;
    m_end = 0;
    auto received = receive_some(m_buffer);
    if (!received) {
        return rfb_fail(received.error());
    }
    m_end = *received;
    return {};
}

RfbResult<void> RfbConnection::read_exact(std::span<std::uint8_t> out) {
    if (m_fd < 0) {
        return rfb_fail(RfbError::io("connection is closed"));
    }
    // Example: 10 bytes buffered and a 100,000-byte request. The 10 are copied here, and the
    // remaining 99,990 go straight to recv below.
    std::size_t done = std::min(out.size(), m_end - m_begin);
    if (done > 0) {
        std::memcpy(out.data(), m_buffer.data() + m_begin, done);
        m_begin += done;
    }
    while (done < out.size()) {
        const std::size_t left = out.size() - done;
        // If that recv returns 40,000 bytes, the 59,990 still needed fall under the buffer size,
        // and the next pass refills the buffer instead.
        if (left >= kReceiveBufferBytes) {
            // Large reads skip the buffer so pixel data is copied once.
            auto received = receive_some(out.subspan(done));
            if (!received) {
                return rfb_fail(received.error());
            }
            done += *received;
            continue;
        }
        if (auto r = fill_buffer(); !r) {
            return r;
        }
        // Only `left` bytes are taken from a fresh fill. Setting m_begin to step keeps any surplus
        // for the next read.
        const std::size_t step = std::min(left, m_end);
        std::memcpy(out.data() + done, m_buffer.data(), step);
        m_begin = step;
        done += step;
    }
    return {};
}

RfbResult<void> RfbConnection::write_all(std::span<const std::uint8_t> bytes) {
    if (m_fd < 0) {
        return rfb_fail(RfbError::io("connection is closed"));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // signal.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return rfb_fail(RfbError::from_errno(errno));
        }
        if (auto r = wait_for(POLLOUT); !r) {
            return r;
        }
    }
    return {};
}

// Buffered bytes answer true without a system call. Only `timeout` bounds this wait: the deadline
// and stall limit are not applied, and a Woken result reads as false.
RfbResult<bool> RfbConnection::wait_readable(std::chrono::milliseconds timeout) {
    if (m_begin < m_end) {
        return true;
    }
    if (m_fd < 0) {
        return rfb_fail(RfbError::io("connection is closed"));
    }
    auto wake = poll_socket(m_fd, POLLIN, static_cast<int>(timeout.count()), m_stop);
    if (!wake) {
        return rfb_fail(wake.error());
    }
    return *wake == Wake::Ready;
}

} // namespace remote::rfb
