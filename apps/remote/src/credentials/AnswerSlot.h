#pragma once

// The one-answer exchange between the window (which answers or cancels) and the worker that
// asked (which waits, for a bounded time). Either side may go first; the reply side cancels
// when it is dropped unanswered, so a window that closes, a session that is dropped, or a
// question never shown all end the worker's wait at once.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "credentials/CredentialQuestion.h"
#include "support/Result.h"

namespace remote::credentials {

namespace detail {
struct AnswerState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CredentialAnswer> answer;
    bool closed = false;
};
} // namespace detail

/// The window's side; move-only. UI thread (any thread may call it).
class AnswerReply {
  public:
    AnswerReply(AnswerReply&&) noexcept = default;
    AnswerReply& operator=(AnswerReply&& other) noexcept;
    AnswerReply(const AnswerReply&) = delete;
    AnswerReply& operator=(const AnswerReply&) = delete;
    ~AnswerReply() { cancel(); }

    /// Hands `answer` to the waiting worker; later calls do nothing.
    void answer(CredentialAnswer answer);
    /// Ends the worker's wait as cancelled; after an answer it does nothing.
    void cancel();

  private:
    friend std::pair<AnswerReply, class AnswerWait> make_answer_pair();
    explicit AnswerReply(std::shared_ptr<detail::AnswerState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::AnswerState> m_state;
};

/// The worker's side; move-only. Worker thread.
class AnswerWait {
  public:
    /// Waits until the reply side answers (the answer), cancels or is dropped (kCancelled), or
    /// `limit` passes (kUnanswered).
    [[nodiscard]] support::Result<CredentialAnswer> wait(std::chrono::milliseconds limit);

  private:
    friend std::pair<AnswerReply, AnswerWait> make_answer_pair();
    explicit AnswerWait(std::shared_ptr<detail::AnswerState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::AnswerState> m_state;
};

/// A fresh exchange.
[[nodiscard]] std::pair<AnswerReply, AnswerWait> make_answer_pair();

/// The attempt's error when the user pressed Cancel (or the window went away).
inline constexpr const char* kCancelled = "Connecting was cancelled: no credentials were given.";
/// The attempt's error when nobody answered in time.
inline constexpr const char* kUnanswered = "Connecting was cancelled: nobody answered within five minutes.";

} // namespace remote::credentials
