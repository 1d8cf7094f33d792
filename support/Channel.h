#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace support {

enum class TrySendStatus { Sent, Full, Closed };
enum class TryReceiveStatus { Received, Empty, Closed };

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
    // Called (without the lock) after every successful send and when the channel closes,
    // so a receiver that polls a file descriptor can be woken.
    std::function<void()> wake;

    bool closed() const { return senders == 0 || !receiver_alive; }
};

} // namespace detail

template <class T>
class Receiver;

/// Sending side of a bounded channel. Copies share the channel; the channel closes as soon
/// as every sender or the receiver is gone. Any thread may send.
template <class T>
class Sender {
public:
    Sender(const Sender& other) : m_state(other.m_state) { add_sender(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { release(); }

    /// Never blocks: tells a full queue from a closed channel. On Full or Closed the value
    /// is left in `value` untouched.
    TrySendStatus try_send(T& value) {
        std::function<void()> wake;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->closed()) {
                return TrySendStatus::Closed;
            }
            if (m_state->queue.size() >= m_state->capacity) {
                return TrySendStatus::Full;
            }
            m_state->queue.push_back(std::move(value));
            wake = m_state->wake;
        }
        m_state->not_empty.notify_one();
        if (wake) {
            wake();
        }
        return TrySendStatus::Sent;
    }
    TrySendStatus try_send(T&& value) { return try_send(value); }

    /// Blocks while the queue is full (back-pressure for workers). Returns false when the
    /// channel is closed, before or while waiting.
    bool send(T value) {
        std::function<void()> wake;
        {
            std::unique_lock lock(m_state->mutex);
            m_state->not_full.wait(lock, [&] {
                return m_state->closed() || m_state->queue.size() < m_state->capacity;
            });
            if (m_state->closed()) {
                return false;
            }
            m_state->queue.push_back(std::move(value));
            wake = m_state->wake;
        }
        m_state->not_empty.notify_one();
        if (wake) {
            wake();
        }
        return true;
    }

    [[nodiscard]] bool is_closed() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->closed();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    void add_sender() {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    void release() {
        if (!m_state) {
            return;
        }
        std::function<void()> wake;
        {
            std::lock_guard lock(m_state->mutex);
            if (--m_state->senders == 0) {
                wake = m_state->wake;
            }
        }
        m_state->not_empty.notify_all();
        m_state->not_full.notify_all();
        if (wake) {
            wake();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

/// Receiving side of a bounded channel; one per channel, movable. Values already queued
/// stay receivable after the senders are gone; the receiver then sees Closed once empty.
template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver other) noexcept {
        std::swap(m_state, other.m_state);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() { release(); }

    /// Never blocks.
    TryReceiveStatus try_receive(T& out) {
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->queue.empty()) {
                return m_state->senders == 0 ? TryReceiveStatus::Closed : TryReceiveStatus::Empty;
            }
            out = std::move(m_state->queue.front());
            m_state->queue.pop_front();
        }
        m_state->not_full.notify_one();
        return TryReceiveStatus::Received;
    }

    /// Blocks until a value arrives; nothing once every sender is gone and the queue is empty.
    std::optional<T> receive() {
        std::optional<T> out;
        {
            std::unique_lock lock(m_state->mutex);
            m_state->not_empty.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
            if (m_state->queue.empty()) {
                return std::nullopt;
            }
            out.emplace(std::move(m_state->queue.front()));
            m_state->queue.pop_front();
        }
        m_state->not_full.notify_one();
        return out;
    }

    /// Installs the wake-up hook (for example a write to an eventfd). Called on the
    /// sender's thread after each send and once when the last sender goes.
    void set_wake(std::function<void()> wake) {
        std::lock_guard lock(m_state->mutex);
        m_state->wake = std::move(wake);
    }

    [[nodiscard]] bool senders_gone() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->senders == 0;
    }

    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->queue.size();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    void release() {
        if (!m_state) {
            return;
        }
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
            m_state->queue.clear();
            m_state->wake = nullptr;
        }
        m_state->not_full.notify_all();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

/// Makes a channel holding at most `capacity` (at least 1) queued values.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace support
