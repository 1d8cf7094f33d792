/*
 * admit decides about one peer. Pinned peers pass, and peers refused earlier in the run, by id or
 * by address, fail. Any other peer is asked about on the terminal, but only when terminal_is_ours
 * holds and the ration of questions allows it. ask flushes pending terminal input, writes the
 * question and reads a line with read_line. read_line polls the terminal together with the cancel,
 * peer and preempt descriptors until a deadline. The answer becomes once, always (saved to the
 * allow list under the mutex) or no (remembered as refused); getting no answer refuses the peer
 * without remembering it.
 */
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

// Partial writes continue from where they stopped and EINTR is retried; a write of zero bytes or
// any other error returns false.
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
/// turns readable, or the watched peer leaves or is pre-empted first.
std::optional<std::string> read_line(int fd, int cancel, const ConsentGate::PeerWatch& watch,
                                     Clock::time_point deadline) {
    std::string line;
    while (true) {
        // The time left is computed again on each pass, so retries and characters already typed
        // never extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        // A negative descriptor is ignored by poll, so absent ones need no special case.
        pollfd entries[4] = {
            {fd, POLLIN, 0}, {cancel, POLLIN, 0}, {watch.fd, POLLIN, 0}, {watch.preempt, POLLIN, 0}};
        const int ready = ::poll(entries, 4, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A return of zero from poll is the timeout. Cancel or preempt wins even when terminal
        // input became readable in the same poll.
        if (ready <= 0 || entries[1].revents != 0 || entries[3].revents != 0) {
            return std::nullopt;
        }
        // If still_there is empty, the peer counts as gone. News from a peer that is still
        // connected only goes back to waiting, unless the terminal is also readable.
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
        // Either '\r' or '\n' ends the answer. In a "\r\n" pair the '\n' stays unread, and the
        // next ask discards it with tcflush.
        if (c == '\n' || c == '\r') {
            return line;
        }
        // Bytes past 64 are dropped, but reading goes on until the line ends; a kept 64-byte
        // prefix matches none of the answers, so it counts as a no.
        if (line.size() < kMaxAnswerBytes) {
            line.push_back(c);
        }
    }
}

// Only exact words match: "YES", " y" and "y " are all a no.
bool is_once(const std::string& answer) {
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}
bool is_always(const std::string& answer) {
    return answer == "a" || answer == "A" || answer == "always" || answer == "Always";
}

} // namespace

bool terminal_is_ours(int fd) {
    if (fd < 0 || ::isatty(fd) == 0) {
        return false;
    }
    // tcgetpgrp gives the foreground process group; a match with getpgrp means this process runs
    // in the foreground.
    const pid_t foreground = ::tcgetpgrp(fd);
    if (foreground < 0) {
        // ENOTTY here: a terminal, but not this process's controlling one, so its job control
        // (the stop on background access) does not apply to us.
        return errno == ENOTTY;
    }
    return foreground == ::getpgrp();
}

std::string ConsentGate::question(const pemu_endpoint::EndpointId& peer, const std::string& address) {
    return "Allow device " + peer.to_grouped_string() + (address.empty() ? "" : " at " + address) +
           " to see and control this screen? [y]es once, [a]lways, [N]o";
}

bool ConsentGate::is_pinned(const pemu_endpoint::EndpointId& peer) const {
    std::lock_guard lock(m_allowed_mutex);
    return m_allowed.contains(peer);
}

bool ConsentGate::may_answer_offer(const pemu_endpoint::EndpointId& peer) const {
    {
        std::lock_guard lock(m_allowed_mutex);
        if (m_allowed.contains(peer)) {
            return true;
        }
        // Offers carry no address here, so only refusals by id are checked.
        if (m_refused_ids.contains(peer.bytes())) {
            return false;
        }
    }
    return terminal_is_ours(m_terminal.input);
}

bool ConsentGate::admit(const pemu_endpoint::EndpointId& peer) {
    return admit(peer, {}, PeerWatch{});
}

bool ConsentGate::admit(const pemu_endpoint::EndpointId& peer, const std::string& address,
                        const PeerWatch& watch) {
    if (is_pinned(peer)) {
        return true;
    }
    {
        std::lock_guard lock(m_allowed_mutex);
        if (m_refused_ids.contains(peer.bytes()) ||
            (!address.empty() && m_refused_addresses.contains(address))) {
            return false;
        }
    }
    // Because of the order, may_ask_now uses up a question slot only when the terminal is ours.
    if (!terminal_is_ours(m_terminal.input) || !may_ask_now()) {
        return false;
    }
    switch (ask(peer, address, watch)) {
    case Answer::Once:
        return true;
    case Answer::Always: {
        // The mutex is held during the save, so is_pinned and may_answer_offer on other threads
        // wait until the file is written.
        std::lock_guard lock(m_allowed_mutex);
        if (auto saved = m_allowed.add_and_save({peer}); !saved) {
            // Still let in, as answered; only the remembering failed, and the user is told.
            write_all(m_terminal.output,
                      "could not add the device to the allow list: " + saved.error() + "\n");
        }
        return true;
    }
    case Answer::No: {
        std::lock_guard lock(m_allowed_mutex);
        m_refused_ids.insert(peer.bytes());
        if (!address.empty()) {
            m_refused_addresses.insert(address);
        }
        return false;
    }
    // Nothing is remembered, so the same peer can be asked again later.
    case Answer::None:
        return false;
    }
    return false;
}

// A sliding window over recent questions. With 3 per 60 s, questions at 0 s, 10 s and 20 s refuse
// a fourth at 30 s; at 60 s the first has aged out (60 - 0 >= 60), so one more may be asked. It
// takes no lock, since only the session thread calls it.
bool ConsentGate::may_ask_now() {
    const auto now = Clock::now();
    while (!m_recent_questions.empty() && now - m_recent_questions.front() >= m_terminal.question_period) {
        m_recent_questions.pop_front();
    }
    if (m_recent_questions.size() >= m_terminal.max_questions) {
        return false;
    }
    m_recent_questions.push_back(now);
    return true;
}

ConsentGate::Answer ConsentGate::ask(const pemu_endpoint::EndpointId& peer, const std::string& address,
                                     const PeerWatch& watch) {
    // Whatever was typed before the question is not an answer to it.
    ::tcflush(m_terminal.input, TCIFLUSH);
    if (!write_all(m_terminal.output, question(peer, address) + " ")) {
        return Answer::None;
    }
    const auto answer =
        read_line(m_terminal.input, m_terminal.cancel, watch, Clock::now() + m_terminal.answer_limit);
    if (!answer) {
        // The line end takes the cursor off the question line, because no Enter was read.
        write_all(m_terminal.output, "\n");
        return Answer::None;
    }
    if (is_once(*answer)) {
        return Answer::Once;
    }
    // Any other answer, including an empty line (the default N), is a no.
    return is_always(*answer) ? Answer::Always : Answer::No;
}

} // namespace remote::host
