/*
 * Implements the waker thread. start creates the stop eventfd, and the constructor launches run.
 * run waits on the condition variable until unparked, copies the descriptor set under the mutex,
 * and polls it together with the eventfd; it then parks and calls wake. resume replaces the set
 * and unparks the thread. The destructor sets m_stopping, writes the eventfd and notifies, so that
 * both a poll and a wait end before the join.
 */
#include "platform/ui/control/ControlWaker.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

namespace pemu_ui::control {

support::Result<std::unique_ptr<ControlWaker>> ControlWaker::start(std::function<void()> wake,
                                                                   std::vector<pollfd> fds, int timeout_ms) {
    // Non-blocking, so the destructor's write returns instead of stalling.
    UniqueFd stop_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_event) {
        return support::fail(fmt::format("cannot create an eventfd: {}", std::strerror(errno)));
    }
    return std::unique_ptr<ControlWaker>(
        new ControlWaker(std::move(wake), std::move(fds), timeout_ms, std::move(stop_event)));
}

ControlWaker::ControlWaker(std::function<void()> wake, std::vector<pollfd> fds, int timeout_ms,
                           UniqueFd stop_event)
    : m_wake(std::move(wake)), m_stop_event(std::move(stop_event)), m_fds(std::move(fds)),
      m_timeout_ms(timeout_ms) {
    // The thread starts in the body, after every member it reads has been initialised.
    m_thread = std::thread([this] { run(); });
}

ControlWaker::~ControlWaker() {
    {
        const std::lock_guard lock(m_mutex);
        // Setting the flag under the mutex means a thread about to wait sees it, so the notify
        // cannot be missed.
        m_stopping = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(m_stop_event.get(), &one, sizeof(one));
    m_resumed.notify_all();
    m_thread.join();
}

void ControlWaker::resume(std::vector<pollfd> fds, int timeout_ms) {
    {
        const std::lock_guard lock(m_mutex);
        m_fds = std::move(fds);
        m_timeout_ms = timeout_ms;
        m_parked.store(false, std::memory_order_release);
    }
    m_resumed.notify_all();
}

void ControlWaker::run() {
    pthread_setname_np(pthread_self(), "pemu-ctl-waker");
    std::vector<pollfd> watched;
    int timeout_ms = -1;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_resumed.wait(lock, [this] { return m_stopping || !m_parked.load(std::memory_order_acquire); });
            if (m_stopping) {
                return;
            }
            // The copy lets resume replace m_fds without touching the array that poll reads.
            watched = m_fds;
            timeout_ms = m_timeout_ms;
        }
        // The eventfd goes last so that watched.back() finds it after the poll.
        watched.push_back(pollfd{m_stop_event.get(), POLLIN, 0});
        // A timeout wakes the loop as a ready descriptor would: something is due by then.
        const int ready = ::poll(watched.data(), watched.size(), timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Polling itself failed: let the loop look, rather than spin on the error here.
        } else if (watched.back().revents != 0) {
            return; // only the destructor writes the eventfd
        }
        {
            const std::lock_guard lock(m_mutex);
            // Parking before wake means the woken UI thread sees parked() as true and may change
            // the descriptors.
            m_parked.store(true, std::memory_order_release);
        }
        m_wake();
    }
}

} // namespace pemu_ui::control
