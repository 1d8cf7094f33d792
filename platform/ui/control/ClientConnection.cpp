/*
 * Reads one client's socket without blocking and cuts the bytes into newline-ended request lines.
 * Each descriptor received by SCM_RIGHTS goes to the first line ending at or after the last byte
 * of the message it came with. read_requests reads only when no whole line is waiting, so
 * answering and reading alternate, and take_request hands lines out oldest first. Answers are
 * appended to m_out; flush sends from offset m_sent, and queue compacts the buffer once at least
 * half of it has gone.
 */
#include "platform/ui/control/ClientConnection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace pemu_ui::control {

ClientConnection::ReadState ClientConnection::read_requests() {
    if (m_input_done) {
        return ReadState::Ended;
    }
    // Lines still waiting are answered first; the client's further input waits in its socket.
    if (!m_lines.empty()) {
        return ReadState::Open;
    }
    const ReadState state = read_chunk();
    if (state == ReadState::TooLong || state == ReadState::Ended) {
        m_input_done = true;
        // Descriptors still held for an unfinished line can no longer reach any line, so they are
        // dropped here.
        m_held.clear();
    }
    return state;
}

ClientConnection::ReadState ClientConnection::read_chunk() {
    std::size_t taken = 0;
    std::array<char, 16384> chunk{};
    // Room for kMaxHeldDescriptors descriptors in one message; alignas lets the buffer be read
    // through cmsghdr.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kMaxHeldDescriptors)> control{};
    for (;;) {
        iovec data{chunk.data(), chunk.size()};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // MSG_CMSG_CLOEXEC marks each received descriptor close-on-exec as it arrives.
        const ssize_t got = ::recvmsg(m_fd.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Nothing more to read now: the client stays open and is read again on a later turn.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return ReadState::Open;
            }
            return ReadState::Failed;
        }
        const auto size = static_cast<std::size_t>(got);
        // Descriptors ride on the bytes of the message they came with; the stream offset of
        // the chunk's last byte says which line they belong to.
        take_descriptors(message, m_in_offset + m_in.size() + (size > 0 ? size - 1 : 0));
        if (got == 0) {
            return ReadState::Ended;
        }
        taken += size;
        m_in.append(chunk.data(), size);
        const ReadState state = split_lines();
        // Returning as soon as a line is whole leaves the rest of the client's input in its socket
        // until those lines are answered.
        if (state == ReadState::TooLong || !m_lines.empty()) {
            return state;
        }
        // A chunk without a whole line: reading goes on while the turn's budget lasts.
        if (taken >= kReadBudget) {
            return ReadState::Open;
        }
    }
}

void ClientConnection::take_descriptors(const msghdr& message, std::uint64_t position) {
    for (const cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(header))) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        // The header's length minus the bare header length is the payload, one int per descriptor.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            // Each descriptor is wrapped in an owner at once; one past the limit is not pushed, so
            // its owner goes at the end of this iteration.
            UniqueFd owned(fd);
            if (m_held.size() < kMaxHeldDescriptors) {
                m_held.push_back(HeldDescriptor{position, std::move(owned)});
            }
        }
    }
}

ClientConnection::ReadState ClientConnection::split_lines() {
    std::size_t start = 0;
    for (;;) {
        // Searching from m_scanned skips bytes that earlier calls already found free of newlines,
        // so a long line arriving in many chunks is not rescanned.
        const std::size_t newline = m_in.find('\n', std::max(start, m_scanned));
        if (newline == std::string::npos) {
            break;
        }
        // The newline is not counted, so a line of exactly kMaxLineBytes bytes is still accepted.
        if (newline - start > kMaxLineBytes) {
            return ReadState::TooLong;
        }
        RequestLine line{std::string(m_in, start, newline - start), {}};
        const std::uint64_t end = m_in_offset + newline;
        for (auto& held : m_held) {
            // A held descriptor whose message ended at or before this newline belongs to this
            // line. Example: position 159 goes with a newline at offset 170, not with one at 150.
            // Moved-from entries are erased just below.
            if (held.position <= end && held.fd) {
                line.descriptors.push_back(std::move(held.fd));
            }
        }
        std::erase_if(m_held, [](const HeldDescriptor& held) { return !held.fd; });
        m_lines.push_back(std::move(line));
        start = newline + 1;
    }
    // Whole lines leave the front, and the offset moves by the same amount, so held positions stay
    // comparable.
    m_in.erase(0, start);
    m_in_offset += start;
    m_scanned = m_in.size();
    // The unfinished tail alone may pass the limit before any newline arrives.
    return m_in.size() > kMaxLineBytes ? ReadState::TooLong : ReadState::Open;
}

RequestLine ClientConnection::take_request() {
    RequestLine line = std::move(m_lines.front());
    m_lines.pop_front();
    return line;
}

void ClientConnection::queue(std::string_view answer) {
    // Compacting only once half is sent keeps the erase cost in proportion to what was sent.
    // Example: 1000 bytes with 600 sent drops those 600 before appending.
    if (m_sent > 0 && m_sent >= m_out.size() / 2) {
        m_out.erase(0, m_sent);
        m_sent = 0;
    }
    m_out.append(answer);
    m_out.push_back('\n');
}

bool ClientConnection::flush() {
    while (m_sent < m_out.size()) {
        const ssize_t sent =
            ::send(m_fd.get(), m_out.data() + m_sent, m_out.size() - m_sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A full socket is not a failure: true keeps the client, and the rest goes on a later
            // flush.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        m_sent += static_cast<std::size_t>(sent);
    }
    m_out.clear();
    m_sent = 0;
    return true;
}

} // namespace pemu_ui::control
