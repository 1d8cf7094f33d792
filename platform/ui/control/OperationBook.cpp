/*
 * Tracks operations in a deque in the order they were begun; each entry is either running (no
 * outcome) or finished (the outcome plus the time it finished). begun adds a running entry, and
 * poll_running and poll ask the widget about running entries and record what finished through
 * finish. forget_old runs on both polling paths: it drops outcomes older than keep_for, then the
 * earliest finished ones beyond max_kept. Age is measured only against the time points callers
 * pass in.
 */
#include "platform/ui/control/OperationBook.h"

#include <algorithm>

#include "platform/ui/Widget.h"

namespace pemu_ui::control {

namespace {

// Any alternative other than op::NothingYet counts as finished, so that answer is kept as the
// outcome.
bool finished(const PollOutcome& outcome) {
    return !std::holds_alternative<op::NothingYet>(outcome);
}

} // namespace

void OperationBook::begun(const RequestId& request) {
    std::size_t running = 0;
    for (const auto& entry : m_entries) {
        running += entry.outcome ? 0 : 1;
    }
    // With max_running 64 and 64 running, the 65th begun drops the earliest-begun running entry,
    // which the book then stops polling.
    if (running >= m_limits.max_running) {
        const auto oldest = std::find_if(m_entries.begin(), m_entries.end(),
                                         [](const Entry& entry) { return !entry.outcome; });
        m_entries.erase(oldest);
    }
    // The new entry is running: no outcome, and its finished time is unused until finish sets it.
    m_entries.push_back(Entry{request, std::nullopt, {}});
}

std::size_t OperationBook::poll_running(Widget& widget, Clock::time_point now) {
    std::size_t count = 0;
    for (auto& entry : m_entries) {
        if (entry.outcome) {
            continue;
        }
        // Background polling passes false, so it never cancels an operation; only poll does, when
        // a client asks.
        PollOutcome outcome = widget.poll_operation(entry.request, false);
        if (finished(outcome)) {
            finish(entry, std::move(outcome), now);
            ++count;
        }
    }
    // Forgetting after recording means outcomes that just finished already count toward max_kept.
    forget_old(now);
    return count;
}

std::optional<OperationBook::Polled> OperationBook::poll(Widget& widget, const RequestId& request,
                                                         bool cancel, Clock::time_point now) {
    // Forgetting first means a poll after keep_for finds no entry and answers none rather than a
    // stale outcome.
    forget_old(now);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return entry.request == request; });
    if (it == m_entries.end()) {
        return std::nullopt;
    }
    // A kept outcome is returned as a copy and the entry stays, so repeated polls give the same
    // answer with just_finished false.
    if (it->outcome) {
        return Polled{*it->outcome, false};
    }
    PollOutcome outcome = widget.poll_operation(request, cancel);
    if (!finished(outcome)) {
        return Polled{std::move(outcome), false};
    }
    finish(*it, outcome, now);
    return Polled{std::move(outcome), true};
}

bool OperationBook::has_running() const {
    return std::any_of(m_entries.begin(), m_entries.end(), [](const Entry& entry) { return !entry.outcome; });
}

std::size_t OperationBook::kept_count() const {
    return static_cast<std::size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& entry) { return entry.outcome; }));
}

void OperationBook::finish(Entry& entry, PollOutcome outcome, Clock::time_point now) {
    entry.outcome = std::move(outcome);
    entry.finished = now;
}

void OperationBook::forget_old(Clock::time_point now) {
    std::erase_if(m_entries, [&](const Entry& entry) {
        // With keep_for 600 s, an outcome finished at t=0 is dropped by a call at t=600 s, because
        // the test is >=.
        return entry.outcome && now - entry.finished >= m_limits.keep_for;
    });
    // Each round removes one kept entry: with max_kept 64 and 66 kept, two are removed.
    for (std::size_t kept = kept_count(); kept > m_limits.max_kept; --kept) {
        const auto oldest =
            std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
                // Running entries never count as the oldest outcome.
                if (!a.outcome || !b.outcome) {
                    // Kept entries order before running ones, so min_element picks the
                    // earliest-finished kept entry; kept > max_kept means at least one exists.
                    return a.outcome.has_value() && !b.outcome.has_value();
                }
                return a.finished < b.finished;
            });
        m_entries.erase(oldest);
    }
}

} // namespace pemu_ui::control
