/*
 * Holds the eventfd and the stop question in one shared State whose destructor closes the
 * descriptor, so the descriptor stays open while any RfbStopWatch copy or wake hook holds it. Each
 * wake adds 1 to the eventfd counter. consume_wake reads the counter back, which resets it, and
 * then asks the question.
 */
#include "rfb/RfbStopWatch.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace remote::rfb {

struct RfbStopWatch::State {
    State(int descriptor, std::function<bool()> question)
        : fd(descriptor), stop_requested(std::move(question)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { ::close(fd); }

    int fd;
    std::function<bool()> stop_requested;
};

RfbResult<RfbStopWatch> RfbStopWatch::create(std::function<bool()> stop_requested) {
    // Non-blocking, so consume_wake's read returns at once instead of blocking the worker when the
    // counter is already zero.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        return rfb_fail(RfbError::from_errno(errno));
    }
    return RfbStopWatch(std::make_shared<State>(fd, std::move(stop_requested)));
}

std::function<void()> RfbStopWatch::wake_hook() const {
    return [state = m_state] {
        const std::uint64_t one = 1;
        // The counter only saturates after 2^64 - 2 wakes; a failed write loses nothing since
        // the descriptor is then already readable.
        [[maybe_unused]] const auto written = ::write(state->fd, &one, sizeof one);
    };
}

int RfbStopWatch::fd() const {
    return m_state->fd;
}

bool RfbStopWatch::consume_wake() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(m_state->fd, &count, sizeof count);
    return stop_requested();
}

bool RfbStopWatch::stop_requested() const {
    return m_state->stop_requested();
}

} // namespace remote::rfb
