#include "platform/ui/control/ClientConnection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/socket.h>

namespace pemu_ui::control {

ClientConnection::ReadState ClientConnection::read_lines(std::vector<std::string>& lines) {
    std::array<char, 16384> chunk{};
    std::size_t taken = 0;
    while (taken < kReadBudget) {
        const ssize_t got = ::recv(m_fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got == 0) {
            return ReadState::Closed;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            return ReadState::Closed;
        }
        taken += static_cast<std::size_t>(got);
        m_in.append(chunk.data(), static_cast<std::size_t>(got));
        if (split_lines(lines) == ReadState::TooLong) {
            return ReadState::TooLong;
        }
    }
    return ReadState::Open;
}

ClientConnection::ReadState ClientConnection::split_lines(std::vector<std::string>& lines) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t newline = m_in.find('\n', std::max(start, m_scanned));
        if (newline == std::string::npos) {
            break;
        }
        if (newline - start > kMaxLineBytes) {
            return ReadState::TooLong;
        }
        lines.emplace_back(m_in, start, newline - start);
        start = newline + 1;
    }
    m_in.erase(0, start);
    m_scanned = m_in.size();
    return m_in.size() > kMaxLineBytes ? ReadState::TooLong : ReadState::Open;
}

bool ClientConnection::queue(std::string_view answer) {
    if (m_sent > 0) {
        m_out.erase(0, m_sent);
        m_sent = 0;
    }
    if (m_out.size() + answer.size() + 1 > kMaxPendingOutput) {
        return false;
    }
    m_out.append(answer);
    m_out.push_back('\n');
    return true;
}

bool ClientConnection::flush() {
    while (m_sent < m_out.size()) {
        const ssize_t sent =
            ::send(m_fd.get(), m_out.data() + m_sent, m_out.size() - m_sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        m_sent += static_cast<std::size_t>(sent);
    }
    m_out.clear();
    m_sent = 0;
    return true;
}

} // namespace pemu_ui::control
