#pragma once

// One accepted control client: what it sent that is not yet a whole line, and the answers it
// has not read yet.

#include <cstddef>
#include <string>
#include <vector>

#include "support/UniqueFd.h"

namespace pemu_ui::control {

using support::UniqueFd;

/// A non-blocking connection that splits its input into request lines and queues answers.
/// Threads: the UI thread only.
class ClientConnection {
  public:
    /// The longest request line, without its newline; a longer one ends the client.
    static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
    /// Answers waiting for a client that does not read; past this the client is dropped, so a
    /// stalled reader cannot make the window hold an unbounded amount of memory.
    static constexpr std::size_t kMaxPendingOutput = std::size_t{4} << 20;
    /// Bytes read from one client per turn of the loop, so one busy client cannot hold the
    /// window; what is left is read on the next turn.
    static constexpr std::size_t kReadBudget = std::size_t{64} << 10;

    explicit ClientConnection(UniqueFd fd) : m_fd(std::move(fd)) {}

    [[nodiscard]] int fd() const { return m_fd.get(); }

    enum class ReadState {
        Open,    ///< still connected; complete lines were appended
        TooLong, ///< a line passed kMaxLineBytes; the rest of the input is ignored
        Closed,  ///< the peer closed or failed; a partial last line is dropped
    };
    /// Reads what has arrived (up to kReadBudget) and appends each complete line to `lines`.
    ReadState read_lines(std::vector<std::string>& lines);

    /// Queues one answer line (a newline is added). False, with the answer dropped, when the
    /// client's unread answers would pass kMaxPendingOutput.
    [[nodiscard]] bool queue(std::string_view answer);
    /// Sends what the socket takes now. False when the peer is gone.
    [[nodiscard]] bool flush();
    [[nodiscard]] bool has_output() const { return m_sent < m_out.size(); }

  private:
    ReadState split_lines(std::vector<std::string>& lines);

    UniqueFd m_fd;
    std::string m_in;
    std::size_t m_scanned = 0; // bytes of m_in already known to hold no newline
    std::string m_out;
    std::size_t m_sent = 0;
};

} // namespace pemu_ui::control
