#pragma once

// Wakes the UI loop when a control client needs it.
//
// The loop sleeps in the window system's event wait, which cannot also wait on a socket. A
// small thread therefore poll()s the control descriptors and, when one is ready, only calls
// `wake` (which posts a window event; posting is safe from any thread). It never reads a
// request and never touches window state: the UI thread does all of that in its own turn.
//
// After waking the loop the thread parks until the loop has served and handed it the new set
// of descriptors with `resume`. Polling again at once would spin, because the descriptor that
// woke it stays ready until the UI thread reads it; and because the UI thread changes the set
// (accepts, closes) only while the thread is parked, the thread never polls a descriptor that
// was closed under it. An eventfd interrupts a poll for shutdown.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>

#include "support/Result.h"
#include "support/UniqueFd.h"

namespace pemu_ui::control {

using support::UniqueFd;

class ControlWaker {
  public:
    /// Starts the thread watching `fds`. `wake` runs on that thread, also when `timeout_ms`
    /// passes first (-1: never). Fails when the kernel gives no eventfd.
    [[nodiscard]] static support::Result<std::unique_ptr<ControlWaker>>
    start(std::function<void()> wake, std::vector<pollfd> fds, int timeout_ms = -1);
    /// Stops and joins the thread. UI thread.
    ~ControlWaker();
    ControlWaker(const ControlWaker&) = delete;
    ControlWaker& operator=(const ControlWaker&) = delete;

    /// True once a descriptor was ready and the thread waits for `resume`: the UI thread may
    /// now serve and change the descriptors. Any thread.
    [[nodiscard]] bool parked() const { return m_parked.load(std::memory_order_acquire); }
    /// Hands over the descriptors to watch from now on, and how long at most to wait on them
    /// (-1: no limit; 0 wakes at once, for work left over), and lets the thread poll again. UI
    /// thread, only while parked.
    void resume(std::vector<pollfd> fds, int timeout_ms = -1);

  private:
    ControlWaker(std::function<void()> wake, std::vector<pollfd> fds, int timeout_ms, UniqueFd stop_event);
    void run();

    std::function<void()> m_wake;
    UniqueFd m_stop_event;
    std::mutex m_mutex;
    std::condition_variable m_resumed;
    std::vector<pollfd> m_fds; // guarded by m_mutex
    int m_timeout_ms = -1;     // guarded by m_mutex
    bool m_stopping = false;   // guarded by m_mutex
    std::atomic<bool> m_parked{false};
    std::thread m_thread;
};

} // namespace pemu_ui::control
