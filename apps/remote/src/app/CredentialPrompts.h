#pragma once

// The window's end of a session's credential questions: the question queue of the live
// session, the one question the window shows, and the answers typed so far for a round with
// several prompts. Dropping the queue or the open question cancels the worker's wait, so a
// session that ends never leaves a worker waiting on a dialog nobody can see.

#include <optional>
#include <string>
#include <vector>

#include "actions/ConnectionProfile.h"
#include "credentials/Asker.h"
#include "credentials/Keyring.h"
#include "support/Channel.h"

namespace remote::app {

/// UI thread only; owned by the session controller beside the live-session slot.
class CredentialPrompts {
  public:
    /// Takes the question queue of the session just started for `connection`; an earlier
    /// queue and its open question are cancelled.
    void attach(actions::ConnectionId connection, support::Receiver<credentials::AskedQuestion> questions);
    /// Opens `question` for `connection` with no worker waiting on it (review surfaces).
    void show(actions::ConnectionId connection, credentials::CredentialQuestion question);
    /// Cancels the open question and drops the queue (the session is going away).
    void clear();
    /// Takes the next queued question when none is open. True when the shown question changed
    /// (a question opened, or the session stopped asking). Never blocks.
    bool poll();

    /// The question the dialog shows, if any.
    [[nodiscard]] const credentials::CredentialQuestion* open() const {
        return m_open ? &m_open->question : nullptr;
    }
    /// The prompt the field answers now (one field at a time for a round with several).
    [[nodiscard]] const credentials::Prompt* current_prompt() const;
    [[nodiscard]] const std::optional<actions::ConnectionId>& connection() const { return m_connection; }
    [[nodiscard]] bool remember() const { return m_remember; }
    void toggle_remember();

    /// Takes `typed` as the answer to the current prompt and wipes it; once every prompt of the
    /// round has its answer they go to the worker together. True when the question was answered.
    bool submit(std::string& typed);
    /// Ends the attempt: the worker fails with the cancelled sentence, shown on the session card.
    void cancel();

  private:
    std::optional<actions::ConnectionId> m_connection;
    std::optional<support::Receiver<credentials::AskedQuestion>> m_questions;
    std::optional<credentials::AskedQuestion> m_open;
    std::vector<credentials::SecretText> m_responses;
    bool m_remember = false;
};

/// Removes the connection's keyring items on a thread of its own (a keyring call is a D-Bus
/// round trip, never made on the UI thread). A failure leaves the items; nothing else changes.
void forget_kept_secrets(std::string connection_id);

} // namespace remote::app
