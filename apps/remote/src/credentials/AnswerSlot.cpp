/*
 * Both ends of a one-answer exchange share an `AnswerState`. The reply side stores an answer, or
 * just closes, under the mutex and then notifies. The wait side blocks until `closed` is set or
 * the limit passes. `closed` is set once and gates later calls: a second answer is ignored, and a
 * cancel after an answer leaves the answer for the waiter.
 */
#include "credentials/AnswerSlot.h"

namespace remote::credentials {

AnswerReply& AnswerReply::operator=(AnswerReply&& other) noexcept {
    if (this != &other) {
        // The exchange this side held is cancelled first, so its worker is not left waiting.
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void AnswerReply::answer(CredentialAnswer answer) {
    if (!m_state) {
        return;
    }
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed) {
            return;
        }
        m_state->answer = std::move(answer);
        m_state->closed = true;
    }
    m_state->changed.notify_all();
}

void AnswerReply::cancel() {
    if (!m_state) {
        return;
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
    }
    m_state->changed.notify_all();
}

support::Result<CredentialAnswer> AnswerWait::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_state->mutex);
    if (!m_state->changed.wait_for(lock, limit, [&] { return m_state->closed; })) {
        return support::fail(kUnanswered);
    }
    if (!m_state->answer) {
        return support::fail(kCancelled);
    }
    CredentialAnswer answer = std::move(*m_state->answer);
    m_state->answer.reset();
    return answer;
}

std::pair<AnswerReply, AnswerWait> make_answer_pair() {
    auto state = std::make_shared<detail::AnswerState>();
    return {AnswerReply(state), AnswerWait(state)};
}

} // namespace remote::credentials
