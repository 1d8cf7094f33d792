#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace support {

/// A value shared between one worker and the UI thread. The lock is held only to copy,
/// replace or briefly inspect the value, never across I/O. Copies of a Cell share one value.
template <class T>
class Cell {
public:
    explicit Cell(T initial = T{}) : m_state(std::make_shared<State>(std::move(initial))) {}

    /// Returns a copy of the current value.
    [[nodiscard]] T get() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->value;
    }

    /// Replaces the value.
    void set(T value) const {
        std::lock_guard lock(m_state->mutex);
        m_state->value = std::move(value);
    }

    /// Runs `f` with the value locked; `f` must not block or take another lock.
    template <class F>
    decltype(auto) with_locked(F&& f) const {
        std::lock_guard lock(m_state->mutex);
        return std::forward<F>(f)(m_state->value);
    }

    /// Number of handles sharing the value (for tests and diagnostics).
    [[nodiscard]] long use_count() const { return m_state.use_count(); }

private:
    struct State {
        explicit State(T v) : value(std::move(v)) {}
        mutable std::mutex mutex;
        T value;
    };
    std::shared_ptr<State> m_state;
};

} // namespace support
