#pragma once

// How a worker asks the window: it queues the question with the reply side of a fresh answer
// exchange, wakes the UI, and waits on its own side. The UI takes questions out of the queue,
// shows them and answers; a question still queued when the UI drops the queue is cancelled with it.

#include <chrono>

#include "credentials/AnswerSlot.h"
#include "support/Channel.h"
#include "support/Result.h"
#include "support/Wake.h"

namespace remote::credentials {

/// A question on its way to the window, with the means to answer it.
struct AskedQuestion {
    CredentialQuestion question;
    AnswerReply reply;
};

/// Questions one session may have waiting for the window (a worker asks one at a time).
inline constexpr std::size_t kQuestionCapacity = 1;
/// How long a question waits for an answer before the attempt ends as cancelled.
inline constexpr std::chrono::milliseconds kAnswerLimit = std::chrono::minutes(5);

/// The worker's end of the question queue. Worker thread; owned by the worker.
class Asker {
  public:
    Asker(support::Sender<AskedQuestion> questions, support::Wake wake,
          std::chrono::milliseconds limit = kAnswerLimit)
        : m_questions(std::move(questions)), m_wake(std::move(wake)), m_limit(limit) {}

    /// Queues `question`, wakes the UI and blocks until the answer, a cancel, the limit, or the
    /// UI dropping the queue (all but the answer fail with kCancelled or kUnanswered).
    [[nodiscard]] support::Result<CredentialAnswer> ask(CredentialQuestion question);

  private:
    support::Sender<AskedQuestion> m_questions;
    support::Wake m_wake;
    std::chrono::milliseconds m_limit;
};

} // namespace remote::credentials
