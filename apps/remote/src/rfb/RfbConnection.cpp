#include "rfb/RfbConnection.h"

#include <algorithm>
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

RfbResult<AddrInfoPtr> resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc == EAI_SYSTEM) {
        return rfb_fail(RfbError::from_errno(errno));
    }
    if (rc != 0) {
        return rfb_fail(RfbError::io(::gai_strerror(rc)));
    }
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
    int release() { return std::exchange(fd, -1); }
};

int remaining_ms(RfbConnection::Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RfbConnection::Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

/// One non-blocking connect attempt bounded by `deadline`; the connected socket or the error.
RfbResult<int> connect_one(const addrinfo& address, RfbConnection::Clock::time_point deadline) {
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        return rfb_fail(RfbError::from_errno(errno));
    }
    SocketGuard guard{fd};
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return rfb_fail(RfbError::from_errno(errno));
        }
        pollfd entry{fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&entry, 1, remaining_ms(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            return rfb_fail(RfbError::timed_out());
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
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
                                                std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto addresses = resolve(host, port);
    if (!addresses) {
        return rfb_fail(addresses.error());
    }
    RfbError last = RfbError::io("could not resolve to any addresses");
    for (const addrinfo* a = addresses->get(); a != nullptr; a = a->ai_next) {
        if (Clock::now() >= deadline) {
            return rfb_fail(RfbError::timed_out());
        }
        auto fd = connect_one(*a, deadline);
        if (fd) {
            return RfbConnection(*fd);
        }
        last = fd.error();
    }
    return rfb_fail(last);
}

RfbConnection::RfbConnection(int fd) : m_fd(fd) {}

RfbConnection::RfbConnection(RfbConnection&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_buffer(std::move(other.m_buffer)),
      m_begin(std::exchange(other.m_begin, 0)), m_end(std::exchange(other.m_end, 0)),
      m_deadline(other.m_deadline), m_stall_limit(other.m_stall_limit) {}

RfbConnection& RfbConnection::operator=(RfbConnection&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_buffer = std::move(other.m_buffer);
        m_begin = std::exchange(other.m_begin, 0);
        m_end = std::exchange(other.m_end, 0);
        m_deadline = other.m_deadline;
        m_stall_limit = other.m_stall_limit;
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

RfbResult<void> RfbConnection::wait_for(short events) {
    int timeout = static_cast<int>(m_stall_limit.count());
    if (m_deadline) {
        timeout = std::min(timeout, remaining_ms(*m_deadline));
    }
    pollfd entry{m_fd, events, 0};
    while (true) {
        const int ready = ::poll(&entry, 1, timeout);
        if (ready > 0) {
            return {};
        }
        if (ready == 0) {
            return rfb_fail(RfbError::timed_out());
        }
        if (errno != EINTR) {
            return rfb_fail(RfbError::from_errno(errno));
        }
    }
}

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
    if (m_buffer.empty()) {
        m_buffer.resize(kReceiveBufferBytes);
    }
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
    std::size_t done = std::min(out.size(), m_end - m_begin);
    if (done > 0) {
        std::memcpy(out.data(), m_buffer.data() + m_begin, done);
        m_begin += done;
    }
    while (done < out.size()) {
        const std::size_t left = out.size() - done;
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

RfbResult<bool> RfbConnection::wait_readable(std::chrono::milliseconds timeout) {
    if (m_begin < m_end) {
        return true;
    }
    if (m_fd < 0) {
        return rfb_fail(RfbError::io("connection is closed"));
    }
    pollfd entry{m_fd, POLLIN, 0};
    while (true) {
        const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (ready >= 0) {
            return ready > 0;
        }
        if (errno != EINTR) {
            return rfb_fail(RfbError::from_errno(errno));
        }
    }
}

} // namespace remote::rfb
