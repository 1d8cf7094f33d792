/*
 * Talks to one window over a Unix stream socket, one JSON object per line each way. connect makes
 * a non-blocking socket, connects and refuses a peer of a disallowed user. request stamps each
 * message with the next id, sends it with send_all and reads one line back with read_line, both
 * bound by one deadline, with wait_for blocking in poll between attempts. m_in keeps bytes read
 * past a newline for the next answer. Requests on one connection must therefore run one after
 * another.
 */
#include "ctl/CtlConnection.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/ui/control/PeerCheck.h"

namespace remote::ctl {

namespace {

using Clock = std::chrono::steady_clock;

/// Waits for `events` on `fd` until `deadline`; false at the deadline.
support::Result<bool> wait_for(int fd, short events, Clock::time_point deadline) {
    // The time left is recomputed each round, so after EINTR the wait resumes with what remains.
    // 1500 ms left becomes a poll timeout of 1500; under 1 ms truncates to 0 and counts as the
    // deadline. A poll timeout loops and then returns false.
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
    // The effective user id is the owner the peer is checked against.
    return connect(path, ::geteuid());
}

support::Result<CtlConnection> CtlConnection::connect(const std::string& path, uid_t owner) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for a terminating zero, so a path of exactly its size is refused.
    // Because address is zero-filled, the copy leaves that terminator in place.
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
    // The folder is private, but a socket that reached it some other way (a bind mount, a
    // rename by root) must not be told what this user asks, nor be believed.
    if (!pemu_ui::control::peer_allowed(pemu_ui::control::peer_uid(fd.get()), owner)) {
        return support::fail(fmt::format("{} is served by a process of another user", path));
    }
    return CtlConnection(std::move(fd));
}

namespace {

/// Sends from `text` what the socket takes, with `pass_fd` beside the first byte when not -1.
ssize_t send_some(int socket, std::string_view text, int pass_fd) {
    if (pass_fd < 0) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE rather than a SIGPIPE that would end the
        // process.
        return ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
    }
    iovec data{const_cast<char*>(text.data()), text.size()};
    // alignas and CMSG_SPACE give one aligned control message holding a single int. With
    // SCM_RIGHTS the receiver gets its own descriptor for the same open file.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &pass_fd, sizeof(int));
    return ::sendmsg(socket, &message, MSG_NOSIGNAL);
}

} // namespace

// Repeats until every byte of line has left. It retries on EINTR and waits for POLLOUT on EAGAIN
// until deadline. Any other result, including a send of 0 bytes, is reported as a closed
// connection.
support::Result<void> CtlConnection::send_all(const std::string& line, Clock::time_point deadline,
                                              int pass_fd) {
    std::size_t sent = 0;
    while (sent < line.size()) {
        // The descriptor goes with the first bytes that leave; the window gives it to the
        // request whose line those bytes belong to.
        const ssize_t n =
            send_some(m_fd.get(), std::string_view(line).substr(sent), sent == 0 ? pass_fd : -1);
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

// Returns the text before the first buffered newline, without it, and leaves what follows in m_in
// for the next call. It reads more only when no newline is buffered. The size limit is checked
// before each read, so a buffer that already holds a full line is returned whatever its length.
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
        // recv returns 0 at end of stream: the window closed before finishing a line.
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
                                                               std::chrono::milliseconds limit, int pass_fd) {
    // Each request takes the next id, so ids on one connection increase by one.
    const std::int64_t id = m_next_id++;
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["id"] = id;
    // Request keys are copied after id. ordered_json keeps id first in the line, and a request
    // with its own id key would overwrite the stamped value.
    for (auto& [key, value] : request.items()) {
        message[key] = std::move(value);
    }
    // One deadline covers both sending and reading, so limit bounds the whole exchange.
    const auto deadline = Clock::now() + limit;
    const std::string line =
        message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    if (auto sent = send_all(line, deadline, pass_fd); !sent) {
        return tl::unexpected(sent.error());
    }
    // Answers come in order, one per request, so the next line is this request's answer.
    auto answer_line = read_line(deadline);
    if (!answer_line) {
        return tl::unexpected(answer_line.error());
    }
    auto answer = nlohmann::ordered_json::parse(*answer_line, nullptr, false);
    // Only a parsable object with an ok member counts as an answer, and ask relies on ok being
    // present.
    if (answer.is_discarded() || !answer.is_object() || !answer.contains("ok")) {
        return support::fail("the window's answer is not readable");
    }
    return answer;
}

} // namespace remote::ctl
