/*
 * Runs the UI side of one SSH session. `spawn` builds the shared status and host-key cells and two
 * bounded queues, gives the worker's ends to a detached thread, and keeps the other ends in the
 * handle. `drain_output` moves output chunks into the terminal and queues the terminal's replies.
 * `send`, `send_acknowledged` and `flush_window_change` also feed the input queue with
 * non-blocking sends. `resize` only plans a window-change request, which `flush_window_change`
 * sends once its due time has passed.
 */
#include "ssh/SshSession.h"

#include <csignal>
#include <pthread.h>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ssh/SshWorker.h"
#include "vt/TerminalDump.h"

namespace remote::ssh {

namespace {

// The worker's poll loop must never be cut short by a signal meant for the process (a terminal
// resize, a child's exit, a debugger): the process's other threads take them. Faults raised by
// the worker's own instructions stay deliverable, as blocking them would kill the process.
void block_asynchronous_signals() {
    sigset_t signals;
    sigfillset(&signals);
    // Only these six synchronous faults stay deliverable. SIGKILL and SIGSTOP cannot be blocked
    // whatever the set holds. `pthread_sigmask` changes the mask of this thread alone.
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
        sigdelset(&signals, fault);
    }
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

} // namespace

SshSession::SshSession(std::uint16_t cols, std::uint16_t rows, support::Cell<support::WorkerStatus> status,
                       support::Cell<std::optional<HostKeyCheck>> host_key,
                       support::Receiver<OutputChunk> output, support::Sender<SshInput> input)
    : m_terminal(cols, rows), m_status(std::move(status)), m_host_key(std::move(host_key)),
      m_output(std::move(output)), m_input(std::move(input)) {}

support::Result<SshSession> SshSession::spawn(SshRequest request, SshTiming timing, support::Wake wake) {
    support::Cell<support::WorkerStatus> status(support::WorkerStatus::connecting());
    support::Cell<std::optional<HostKeyCheck>> host_key;
    auto [output_sender, output_receiver] = support::make_channel<OutputChunk>(kOutputCapacity);
    auto [input_sender, input_receiver] = support::make_channel<SshInput>(kInputCapacity);
    // The size is copied out before `request` is moved into the thread's lambda, because the
    // terminal is built after that move.
    const auto cols = request.cols;
    const auto rows = request.rows;
    WorkerLink link{status, host_key, std::move(output_sender), std::move(input_receiver), std::move(wake)};
    try {
        // `status` and `host_key` were copied into the link, so the worker and the handle returned
        // below share the same cells.
        std::thread worker([request = std::move(request), link = std::move(link), timing]() mutable {
            block_asynchronous_signals();
            ::pthread_setname_np(::pthread_self(), "remote-ssh");
            run_ssh_worker(std::move(request), std::move(link), timing);
        });
        // The thread is never joined. It ends by itself once the handle drops the input sender.
        worker.detach();
    } catch (const std::system_error& error) {
        // `std::thread` throws `system_error` when the operating system refuses a thread; its
        // message becomes the failure.
        return support::fail(error.code().message());
    }
    return SshSession(cols, rows, std::move(status), std::move(host_key), std::move(output_receiver),
                      std::move(input_sender));
}

bool SshSession::drain_output() {
    bool arrived = false;
    OutputChunk chunk;
    // Loops until the queue reports Empty or Closed, so one call feeds a whole burst, in arrival
    // order.
    while (m_output.try_receive(chunk) == support::TryReceiveStatus::Received) {
        m_terminal.feed(std::string_view(chunk));
        m_bytes_drained += chunk.size();
        arrived = true;
    }
    if (arrived) {
        // Replies are collected only after the whole burst is fed, so all the answers the burst
        // triggered go out as one command.
        send_replies();
    }
    return arrived;
}

void SshSession::send_replies() {
    const std::string replies = m_terminal.take_replies();
    // New replies are kept only if they fit whole. With 4000 bytes held and 200 new, the total is
    // 4200, which exceeds 4096. The 200 new bytes are dropped and the 4000 stay held.
    if (m_held_replies.size() + replies.size() <= kMaxHeldReplies) {
        m_held_replies += replies;
    }
    if (m_held_replies.empty()) {
        return;
    }
    // Sent and Closed both empty the hold, since a closed queue has no worker left to read it.
    // Full keeps the replies for the next drain.
    switch (m_input.try_send(SshInput{m_held_replies, std::nullopt, std::nullopt})) {
    case support::TrySendStatus::Sent:
    case support::TrySendStatus::Closed:
        m_held_replies.clear();
        break;
    case support::TrySendStatus::Full:
        break;
    }
}

namespace {

// The checks every input command passes before anything is copied or queued.
support::Result<void> check_input(std::string_view bytes) {
    if (bytes.empty()) {
        return support::fail("SSH input cannot be empty");
    }
    // Exactly 65536 bytes pass; 65537 bytes fail.
    if (bytes.size() > SshSession::kMaxInputBytes) {
        return support::fail(fmt::format("SSH input exceeds the {} KiB per-operation limit",
                                         SshSession::kMaxInputBytes / 1024));
    }
    return {};
}

} // namespace

support::Result<void> SshSession::queue(SshInput command) {
    // The send never blocks the UI thread; a full queue is reported as busy so the caller can try
    // again.
    switch (m_input.try_send(command)) {
    case support::TrySendStatus::Sent:
        return {};
    case support::TrySendStatus::Full:
        return support::fail("SSH input is busy; wait for the remote session to catch up");
    case support::TrySendStatus::Closed:
        break;
    }
    return support::fail("SSH session input channel is closed");
}

support::Result<void> SshSession::send(std::string_view bytes) {
    if (auto checked = check_input(bytes); !checked) {
        return checked;
    }
    return queue(SshInput{std::string(bytes), std::nullopt, std::nullopt});
}

support::Result<support::Receiver<Acknowledgement>> SshSession::send_acknowledged(std::string_view bytes) {
    if (auto checked = check_input(bytes); !checked) {
        return support::fail(checked.error());
    }
    // Capacity 1 is enough for the single acknowledgement a command gets.
    auto [ack_sender, ack_receiver] = support::make_channel<Acknowledgement>(1);
    // If queuing fails, the receiver is dropped and the caller gets only the error.
    if (auto queued = queue(SshInput{std::string(bytes), std::move(ack_sender), std::nullopt}); !queued) {
        return support::fail(queued.error());
    }
    return std::move(ack_receiver);
}

support::Result<void> SshSession::resize(WindowSize size, std::chrono::steady_clock::time_point now) {
    // An unchanged size leaves any planned request untouched.
    if (size.cols == m_terminal.cols() && size.rows == m_terminal.rows()) {
        return {};
    }
    if (auto resized = m_terminal.resize(size.cols, size.rows); !resized) {
        return resized;
    }
    // Each resize overwrites the due time, so a drag is reported only after it pauses. Resizes at
    // 0, 50 and 90 ms make the request due at 190 ms.
    m_window_change_due = now + kWindowChangeDelay;
    return {};
}

bool SshSession::flush_window_change(std::chrono::steady_clock::time_point now) {
    if (!m_window_change_due || now < *m_window_change_due) {
        return false;
    }
    // The size is read from the terminal at flush time, so only the latest of several resizes is
    // sent.
    const WindowSize size{m_terminal.cols(), m_terminal.rows()};
    switch (m_input.try_send(SshInput{std::string(), std::nullopt, size})) {
    case support::TrySendStatus::Sent:
        m_window_change_due.reset();
        return true;
    case support::TrySendStatus::Full:
        return false;
    // A closed queue drops the plan, because no worker will take it; false because nothing was
    // queued.
    case support::TrySendStatus::Closed:
        m_window_change_due.reset();
        return false;
    }
    return false;
}

std::vector<std::string> SshSession::screen_lines() const {
    std::vector<std::string> lines;
    // One string per terminal row, top to bottom.
    for (std::size_t row = 0; row < m_terminal.rows(); ++row) {
        lines.push_back(vt::terminal_line(m_terminal, row));
    }
    return lines;
}

} // namespace remote::ssh
