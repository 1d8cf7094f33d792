#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/HostKeyCheck.h"
#include "ssh/SshRequest.h"
#include "ssh/SshTiming.h"
#include "support/Cell.h"
#include "support/Channel.h"
#include "support/Result.h"
#include "support/Wake.h"
#include "support/WorkerStatus.h"
#include "vt/Terminal.h"

namespace remote::ssh {

/// The UI side of one interactive SSH session. `spawn` starts a detached "remote-ssh" worker
/// thread; afterwards the two sides meet only through two bounded queues and two lock-guarded
/// cells, so nothing here ever waits for the worker. Every member is called on the UI thread.
/// Dropping the handle closes the queues: the worker sends end of file and a disconnect and
/// ends by itself (the thread is never joined) and the terminal's contents are discarded.
class SshSession {
  public:
    /// Output chunks that may wait for the UI before the worker stops reading.
    static constexpr std::size_t kOutputCapacity = 128;
    /// Input commands that may wait for the worker before `send` reports busy.
    static constexpr std::size_t kInputCapacity = 256;
    /// The most bytes one `send` or `send_acknowledged` accepts.
    static constexpr std::size_t kMaxInputBytes = 64 * 1024;

    /// Creates the cells (status Connecting, no host-key check), the queues and the terminal
    /// (request.cols by request.rows), and starts the worker. Fails only when the operating
    /// system refuses to create the thread, with its error text. `timing` bounds connecting.
    /// The worker calls `wake` (on its thread) after each status, host-key check, output chunk
    /// and acknowledgement it publishes; without one the UI must poll.
    [[nodiscard]] static support::Result<SshSession> spawn(SshRequest request, SshTiming timing = {},
                                                           support::Wake wake = {});

    SshSession(SshSession&&) noexcept = default;
    SshSession& operator=(SshSession&&) noexcept = default;
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;
    ~SshSession() = default;

    /// Feeds every chunk waiting in the output queue to the terminal, in order, without
    /// blocking, and queues the terminal's answers to the program's queries (device attributes,
    /// cursor and status reports) for the shell. True when anything arrived.
    bool drain_output();

    /// Queues `bytes` for the shell without waiting. Fails with "SSH input cannot be empty",
    /// "SSH input exceeds the 64 KiB per-operation limit", "SSH input is busy; wait for the
    /// remote session to catch up" (256 commands waiting) or "SSH session input channel is
    /// closed" (worker gone); nothing is queued then.
    [[nodiscard]] support::Result<void> send(std::string_view bytes);

    /// Like `send`, and returns the receiver of the one acknowledgement: success once the bytes
    /// are handed to the channel, the library's error text if writing failed, or a closed
    /// channel when the worker ended before answering.
    [[nodiscard]] support::Result<support::Receiver<Acknowledgement>>
    send_acknowledged(std::string_view bytes);

    /// How long the window's size must stay unchanged before the server is told: a window
    /// dragged by the user passes through many sizes, and each told one makes the remote program
    /// redraw.
    static constexpr std::chrono::milliseconds kWindowChangeDelay{100};

    /// Gives the terminal the window's new grid at once (see `vt::Terminal::resize`) and plans
    /// the window-change request for `now + kWindowChangeDelay`; a later resize before then
    /// moves the plan. Same size as the terminal: nothing happens. Fails, changing nothing, when
    /// the terminal refuses the size.
    [[nodiscard]] support::Result<void> resize(WindowSize size, std::chrono::steady_clock::time_point now);
    /// Queues the planned window-change request once its time has come; true when it was
    /// queued. A request the full queue refuses stays planned and is tried on the next call.
    bool flush_window_change(std::chrono::steady_clock::time_point now);
    /// When the planned window-change request is due, if one is planned.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> window_change_due() const {
        return m_window_change_due;
    }

    /// A copy of the session status cell.
    [[nodiscard]] support::WorkerStatus status() const { return m_status.get(); }
    /// The status cell itself, shared with the worker: it stays readable after the handle is
    /// dropped, so a tool can wait for the worker's ending sequence before the process exits.
    [[nodiscard]] support::Cell<support::WorkerStatus> status_cell() const { return m_status; }
    /// A copy of the host-key status cell: empty, or the check that blocked the connection.
    [[nodiscard]] std::optional<HostKeyCheck> host_key_status() const { return m_host_key.get(); }

    /// How many output bytes `drain_output` has fed to the terminal so far.
    [[nodiscard]] std::uint64_t bytes_drained() const { return m_bytes_drained; }

    /// The session's terminal, fed by `drain_output`.
    [[nodiscard]] const vt::Terminal& terminal() const { return m_terminal; }
    /// The terminal's rows as UTF-8 text, trailing blanks removed (for tools and tests).
    [[nodiscard]] std::vector<std::string> screen_lines() const;

  private:
    SshSession(std::uint16_t cols, std::uint16_t rows, support::Cell<support::WorkerStatus> status,
               support::Cell<std::optional<HostKeyCheck>> host_key, support::Receiver<OutputChunk> output,
               support::Sender<SshInput> input);

    [[nodiscard]] support::Result<void> queue(SshInput command);
    /// Sends what the terminal answered, in order with typed input; kept for the next drain when
    /// the input queue is full.
    void send_replies();

    /// Answers held while the input queue is full; a program that keeps asking while nothing
    /// is read loses the answers beyond this.
    static constexpr std::size_t kMaxHeldReplies = 4096;

    vt::Terminal m_terminal;
    std::uint64_t m_bytes_drained = 0;
    std::optional<std::chrono::steady_clock::time_point> m_window_change_due;
    std::string m_held_replies;
    support::Cell<support::WorkerStatus> m_status;
    support::Cell<std::optional<HostKeyCheck>> m_host_key;
    // The input sender is declared last so that it is dropped first: the worker then sees the
    // closed input queue and runs the ending sequence.
    support::Receiver<OutputChunk> m_output;
    support::Sender<SshInput> m_input;
};

} // namespace remote::ssh
