#include "host/ConsentGate.h"

#include <cerrno>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace remote::host {

namespace {

using Clock = std::chrono::steady_clock;

/// An answer is a word; a longer line is not a yes, and reading stops there.
constexpr std::size_t kMaxAnswerBytes = 64;

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

/// Reads one line from `fd` until `deadline`; nothing when time runs out, input ends, `cancel`
/// turns readable or the watched peer leaves first.
std::optional<std::string> read_line(int fd, int cancel, const ConsentGate::PeerWatch& watch,
                                     Clock::time_point deadline) {
    std::string line;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        // A negative descriptor is ignored by poll, so absent ones need no special case.
        pollfd entries[3] = {{fd, POLLIN, 0}, {cancel, POLLIN, 0}, {watch.fd, POLLIN, 0}};
        const int ready = ::poll(entries, 3, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || entries[1].revents != 0) {
            return std::nullopt;
        }
        if (entries[2].revents != 0) {
            if (!watch.still_there || !watch.still_there()) {
                return std::nullopt;
            }
            if (entries[0].revents == 0) {
                continue;
            }
        }
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        if (c == '\n' || c == '\r') {
            return line;
        }
        if (line.size() < kMaxAnswerBytes) {
            line.push_back(c);
        }
    }
}

bool is_yes(const std::string& answer) { return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes"; }

} // namespace

std::string ConsentGate::question(const pemu_endpoint::EndpointId& peer) {
    return "Allow device " + peer.to_string() + " to see and control this screen? [y/N]";
}

bool ConsentGate::admit(const pemu_endpoint::EndpointId& peer) { return admit(peer, PeerWatch{}); }

bool ConsentGate::admit(const pemu_endpoint::EndpointId& peer, const PeerWatch& watch) {
    if (m_allowed.contains(peer)) {
        return true;
    }
    if (m_terminal.input < 0 || ::isatty(m_terminal.input) == 0) {
        return false;
    }
    return ask(peer, watch);
}

bool ConsentGate::ask(const pemu_endpoint::EndpointId& peer, const PeerWatch& watch) {
    // Whatever was typed before the question is not an answer to it.
    ::tcflush(m_terminal.input, TCIFLUSH);
    if (!write_all(m_terminal.output, question(peer) + " ")) {
        return false;
    }
    const auto answer = read_line(m_terminal.input, m_terminal.cancel, watch, Clock::now() + m_terminal.answer_limit);
    if (!answer) {
        write_all(m_terminal.output, "\n");
        return false;
    }
    return is_yes(*answer);
}

} // namespace remote::host
