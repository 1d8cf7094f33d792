/*
 * Keeps one session's credential questions for the window. `attach` and `show` first clear any
 * earlier queue and open question. `poll` moves at most one queued question into the open slot.
 * `submit` then gathers one answer per prompt and replies once the round is complete. `cancel` and
 * `clear` give up the open question.
 */
#include "app/CredentialPrompts.h"

#include <thread>

namespace remote::app {

void CredentialPrompts::attach(actions::ConnectionId connection,
                               support::Receiver<credentials::AskedQuestion> questions) {
    clear();
    m_connection = std::move(connection);
    m_questions.emplace(std::move(questions));
}

void CredentialPrompts::show(actions::ConnectionId connection, credentials::CredentialQuestion question) {
    clear();
    m_connection = std::move(connection);
    // The other end of the new answer pair is dropped at once, so this reply reaches no worker.
    m_open.emplace(credentials::AskedQuestion{std::move(question), credentials::make_answer_pair().first});
}

void CredentialPrompts::clear() {
    cancel();
    m_remember = false;
    m_questions.reset();
    m_connection.reset();
}

bool CredentialPrompts::poll() {
    if (!m_questions) {
        return false;
    }
    if (m_open) {
        // A worker that gave up (its time ran out, or it failed otherwise) drops its asker: a
        // dialog left open would answer nobody.
        if (m_questions->senders_gone()) {
            m_open.reset();
            m_responses.clear();
            return true;
        }
        return false;
    }
    // This is the queue's one receiver, so a queued question is there to take without waiting.
    if (m_questions->size() == 0) {
        return false;
    }
    auto asked = m_questions->receive();
    if (!asked) {
        return false;
    }
    m_open.emplace(std::move(*asked));
    m_responses.clear();
    m_remember = false;
    return true;
}

const credentials::Prompt* CredentialPrompts::current_prompt() const {
    // The prompt index is the number of answers so far: with two prompts and one answer the field
    // answers prompts[1], and with two answers there is nothing.
    if (!m_open || m_responses.size() >= m_open->question.prompts.size()) {
        return nullptr;
    }
    return &m_open->question.prompts[m_responses.size()];
}

void CredentialPrompts::toggle_remember() {
    // Remembering can only be switched on when the question says a keyring is available.
    if (m_open && m_open->question.keyring_available) {
        m_remember = !m_remember;
    }
}

bool CredentialPrompts::submit(std::string& typed) {
    if (!m_open) {
        credentials::wipe_string(typed);
        return false;
    }
    m_responses.push_back(credentials::SecretText::take(typed));
    // In a round of two prompts, the first submit stores its answer and returns false.
    if (m_responses.size() < m_open->question.prompts.size()) {
        return false;
    }
    credentials::CredentialAnswer answer;
    answer.responses = std::move(m_responses);
    // The keyring check is repeated, so a remembered choice never outlives the keyring's
    // availability for this question.
    answer.remember = m_remember && m_open->question.keyring_available;
    m_open->reply.answer(std::move(answer));
    m_open.reset();
    m_responses.clear();
    return true;
}

void CredentialPrompts::cancel() {
    if (m_open) {
        m_open->reply.cancel();
        m_open.reset();
    }
    m_responses.clear();
}

void forget_kept_secrets(std::string connection_id) {
    // The thread is detached and the keyring result discarded, so nobody waits or learns of a
    // failure.
    std::thread([id = std::move(connection_id)] { (void)credentials::Keyring::forget(id); }).detach();
}

} // namespace remote::app
