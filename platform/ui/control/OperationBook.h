#pragma once

// The typed operations begun through the control socket, and their outcomes.
//
// A client may begin an operation and never ask about it again (`remote-ctl do` without
// `--wait`). The widget keeps such an operation pending until someone polls it, and may refuse
// every later one meanwhile, so the server polls each operation it began on every turn it serves
// and keeps the outcome here for a later `poll`. Outcomes are kept for a bounded time and up to a
// bounded number, the oldest going first.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "platform/ui/TypedOperation.h"

namespace pemu_ui {
class Widget;
}

namespace pemu_ui::control {

/// Threads: the UI thread only.
class OperationBook {
  public:
    using Clock = std::chrono::steady_clock;

    /// Outcomes kept at once; past this the oldest is forgotten.
    static constexpr std::size_t kMaxKept = 64;
    /// How long an outcome is kept after the operation finished.
    static constexpr std::chrono::seconds kKeepFor{600};
    /// Operations watched at once; past this the oldest is left to the widget alone (a client
    /// may still poll it there).
    static constexpr std::size_t kMaxRunning = 64;

    struct Limits {
        std::size_t max_kept = kMaxKept;
        Clock::duration keep_for = kKeepFor;
        std::size_t max_running = kMaxRunning;
    };

    OperationBook() = default;
    explicit OperationBook(Limits limits) : m_limits(limits) {}

    /// Notes an operation the widget accepted under `request`.
    void begun(const RequestId& request);

    /// Polls every running operation once (without cancelling) and keeps what finished.
    /// Returns how many finished. Forgets outcomes past their time.
    std::size_t poll_running(Widget& widget, Clock::time_point now);

    struct Polled {
        PollOutcome outcome;
        bool just_finished = false; ///< the widget gave the outcome now, rather than the book
    };
    /// Answers a client's poll of `request`: the kept outcome, or for a running operation the
    /// widget's answer now (cancelling when asked), kept when it finished. None when the book
    /// knows no such operation.
    [[nodiscard]] std::optional<Polled> poll(Widget& widget, const RequestId& request, bool cancel,
                                             Clock::time_point now);

    [[nodiscard]] bool has_running() const;
    [[nodiscard]] std::size_t kept_count() const;

  private:
    struct Entry {
        RequestId request{};
        std::optional<PollOutcome> outcome; ///< none while running
        Clock::time_point finished{};
    };

    void finish(Entry& entry, PollOutcome outcome, Clock::time_point now);
    void forget_old(Clock::time_point now);

    Limits m_limits;
    std::deque<Entry> m_entries; // in the order they were begun
};

} // namespace pemu_ui::control
