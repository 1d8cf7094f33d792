#include "ctl/CtlConnection.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <fmt/format.h>

namespace remote::ctl {

namespace {

using Clock = std::chrono::steady_clock;

/// Waits for `events` on `fd` until `deadline`; false at the deadline.
support::Result<bool> wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return support::fail(fmt::format("cannot wait for the window: {}", std::strerror(errno)));
        }
    }
}

} // namespace

support::Result<CtlConnection> CtlConnection::connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return support::fail(fmt::format("the socket path {} is too long", path));
    }
    path.copy(address.sun_path, path.size());
    support::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return support::fail(fmt::format("cannot create a socket: {}", std::strerror(errno)));
    }
    // A local connect completes at once or fails at once (a full backlog answers EAGAIN rather
    // than blocking, because the socket is non-blocking).
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return support::fail(fmt::format("cannot connect to {}: {}", path, std::strerror(errno)));
    }
    return CtlConnection(std::move(fd));
}

support::Result<void> CtlConnection::send_all(const std::string& line, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(m_fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto ready = wait_for(m_fd.get(), POLLOUT, deadline);
            if (!ready) {
                return tl::unexpected(ready.error());
            }
            if (!*ready) {
                return support::fail("the window did not take the request in time");
            }
            continue;
        }
        return support::fail(fmt::format("the window closed the connection: {}", std::strerror(errno)));
    }
    return {};
}

support::Result<std::string> CtlConnection::read_line(Clock::time_point deadline) {
    std::array<char, 65536> chunk{};
    for (;;) {
        if (const auto newline = m_in.find('\n'); newline != std::string::npos) {
            std::string line = m_in.substr(0, newline);
            m_in.erase(0, newline + 1);
            return line;
        }
        if (m_in.size() > kMaxAnswerBytes) {
            return support::fail("the window's answer is too long");
        }
        const ssize_t n = ::recv(m_fd.get(), chunk.data(), chunk.size(), 0);
        if (n > 0) {
            m_in.append(chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            return support::fail("the window closed the connection");
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return support::fail(fmt::format("cannot read the window's answer: {}", std::strerror(errno)));
        }
        auto ready = wait_for(m_fd.get(), POLLIN, deadline);
        if (!ready) {
            return tl::unexpected(ready.error());
        }
        if (!*ready) {
            return support::fail("the window did not answer in time");
        }
    }
}

support::Result<nlohmann::ordered_json> CtlConnection::request(nlohmann::ordered_json request,
                                                               std::chrono::milliseconds limit) {
    const std::int64_t id = m_next_id++;
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["id"] = id;
    for (auto& [key, value] : request.items()) {
        message[key] = std::move(value);
    }
    const auto deadline = Clock::now() + limit;
    const std::string line =
        message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    if (auto sent = send_all(line, deadline); !sent) {
        return tl::unexpected(sent.error());
    }
    // Answers come in order, one per request, so the next line is this request's answer.
    auto answer_line = read_line(deadline);
    if (!answer_line) {
        return tl::unexpected(answer_line.error());
    }
    auto answer = nlohmann::ordered_json::parse(*answer_line, nullptr, false);
    if (answer.is_discarded() || !answer.is_object() || !answer.contains("ok")) {
        return support::fail("the window's answer is not readable");
    }
    return answer;
}

} // namespace remote::ctl
