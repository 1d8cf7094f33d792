#pragma once

// How a worker blocked in socket I/O learns that its owner wants it gone: an eventfd that the
// owner's side signals, polled together with the socket, plus the question whether the signal
// meant "stop" (the input queue closed) or only "input is waiting".

#include <functional>
#include <memory>

#include "rfb/RfbError.h"

namespace remote::rfb {

/// Copies share one eventfd, which closes when the last copy (or wake hook) lets go, so a late
/// wake from another thread never writes to a reused descriptor number. `wake_hook` may be
/// called from any thread; everything else belongs to the worker thread.
class RfbStopWatch {
  public:
    /// Opens the eventfd; fails with the system's text. `stop_requested` is asked on the worker
    /// thread after every wake.
    [[nodiscard]] static RfbResult<RfbStopWatch> create(std::function<bool()> stop_requested);

    /// A hook for support::Receiver::set_wake: signals the eventfd.
    [[nodiscard]] std::function<void()> wake_hook() const;
    /// The descriptor to poll for POLLIN next to the socket.
    [[nodiscard]] int fd() const;
    /// Called when the descriptor polled readable: clears it, then asks whether to stop. Clearing
    /// first means a stop that comes after the question signals again and is not lost.
    [[nodiscard]] bool consume_wake() const;
    /// Asks without touching the descriptor.
    [[nodiscard]] bool stop_requested() const;

  private:
    struct State;
    explicit RfbStopWatch(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

} // namespace remote::rfb
