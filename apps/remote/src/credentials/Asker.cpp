#include "credentials/Asker.h"

namespace remote::credentials {

support::Result<CredentialAnswer> Asker::ask(CredentialQuestion question) {
    auto [reply, wait] = make_answer_pair();
    AskedQuestion asked{std::move(question), std::move(reply)};
    // The worker asks one question at a time, so the queue has room unless the UI is gone;
    // a refused question is dropped here, which cancels it.
    if (m_questions.try_send(asked) != support::TrySendStatus::Sent) {
        return support::fail(kCancelled);
    }
    support::wake_if_set(m_wake);
    return wait.wait(m_limit);
}

} // namespace remote::credentials
