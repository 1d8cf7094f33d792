#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace support {

/// Tells a sleeping loop that something it reads has changed. A worker calls it on its own
/// thread right after it published (a status set in its cell, output queued, a picture in its
/// slot), never before, so the loop that wakes finds the new value. It never blocks for long and
/// never fails. Empty means nobody listens: the reader polls instead.
using Wake = std::function<void()>;

/// Calls `wake` when there is one.
inline void wake_if_set(const Wake& wake) {
    if (wake) {
        wake();
    }
}

/// Gathers the wakes of any number of threads into one post per turn of the owner's loop: the
/// first wake after a `rearm` calls `post` (which puts one event in the loop's queue), later
/// ones do nothing until the owner rearms, so a burst of output costs one event. Shared through
/// `shared_ptr` between the owner and every `Wake` made by `waker`; it outlives whichever of
/// them goes first.
class WakeLatch {
  public:
    /// `post` runs on the waking thread, at most once between two rearms, never after `close`.
    explicit WakeLatch(std::function<void()> post) : m_post(std::move(post)) {}
    WakeLatch(const WakeLatch&) = delete;
    WakeLatch& operator=(const WakeLatch&) = delete;

    /// Any thread. Posts unless a post is already outstanding or the latch is closed.
    void wake();
    /// The owner's thread, before it reads what the wakers published, so that anything
    /// published after the read posts again. Returns whether a wake was outstanding.
    bool rearm() { return m_outstanding.exchange(false, std::memory_order_acq_rel); }
    /// The owner's thread, before whatever `post` reaches goes away: waits for a post in
    /// progress, and later wakes do nothing.
    void close();

    /// A Wake for workers that wakes through `latch` and keeps it alive.
    [[nodiscard]] static Wake waker(std::shared_ptr<WakeLatch> latch);

  private:
    std::atomic<bool> m_outstanding{false};
    std::mutex m_mutex;
    std::function<void()> m_post; // guarded by m_mutex; empty once closed
};

} // namespace support
