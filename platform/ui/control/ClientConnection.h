#pragma once

// One accepted control client: what it sent that is not yet a whole line, the whole lines not
// yet answered (each with the descriptors passed beside it), and the answers it has not read yet.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

#include "support/UniqueFd.h"

namespace pemu_ui::control {

using support::UniqueFd;

/// One request line and the descriptors that arrived with its bytes (SCM_RIGHTS).
struct RequestLine {
    std::string text;
    std::vector<UniqueFd> descriptors;
};

/// A non-blocking connection that splits its input into request lines and queues answers.
/// Threads: the UI thread only.
class ClientConnection {
  public:
    /// The longest request line, without its newline; a longer one ends the client.
    static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
    /// Bytes read from one client per turn of the loop, so one busy client cannot hold the
    /// window; what is left is read on a later turn.
    static constexpr std::size_t kReadBudget = std::size_t{64} << 10;
    /// Unsent answers past which no further request of the client is answered until it reads:
    /// a client that does not read slows only itself, and the window holds a bounded amount.
    static constexpr std::size_t kOutputHighWater = std::size_t{256} << 10;
    /// Descriptors held for lines not yet complete; more are closed as they arrive.
    static constexpr std::size_t kMaxHeldDescriptors = 4;

    explicit ClientConnection(UniqueFd fd) : m_fd(std::move(fd)) {}

    [[nodiscard]] int fd() const { return m_fd.get(); }

    enum class ReadState {
        Open,    ///< still connected; complete lines were queued
        TooLong, ///< a line passed kMaxLineBytes; the rest of the input is ignored
        Ended,   ///< the peer sent all it will send; a partial last line is dropped
        Failed,  ///< the connection broke
    };
    /// Reads what has arrived (up to kReadBudget) unless whole lines still wait, and queues each
    /// complete line. After TooLong or Ended nothing more is read.
    ReadState read_requests();

    [[nodiscard]] bool has_requests() const { return !m_lines.empty(); }
    /// The oldest unanswered line. Only when has_requests().
    [[nodiscard]] RequestLine take_request();
    /// True while the client may still send (no end, no over-long line seen).
    [[nodiscard]] bool input_open() const { return !m_input_done; }

    /// Queues one answer line (a newline is added).
    void queue(std::string_view answer);
    /// Sends what the socket takes now. False when the peer is gone.
    [[nodiscard]] bool flush();
    [[nodiscard]] bool has_output() const { return m_sent < m_out.size(); }
    /// True while so much is unsent that further answers wait for the client to read.
    [[nodiscard]] bool output_blocked() const { return m_out.size() - m_sent >= kOutputHighWater; }

  private:
    struct HeldDescriptor {
        std::uint64_t position; // stream offset of the last byte that came with it
        UniqueFd fd;
    };

    ReadState read_chunk();
    void take_descriptors(const ::msghdr& message, std::uint64_t position);
    ReadState split_lines();

    UniqueFd m_fd;
    std::string m_in;
    std::uint64_t m_in_offset = 0; // stream offset of m_in's first byte
    std::size_t m_scanned = 0;     // bytes of m_in already known to hold no newline
    std::vector<HeldDescriptor> m_held;
    std::deque<RequestLine> m_lines;
    bool m_input_done = false;
    std::string m_out;
    std::size_t m_sent = 0;
};

} // namespace pemu_ui::control
