#pragma once

// Ties one session's SecretSource (on the worker) to the window that answers its questions:
// the controller keeps `questions` with the session and drops it with the session, which
// cancels whatever is still unanswered.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "credentials/SecretSource.h"
#include "support/Channel.h"

namespace remote::credentials {

struct SecretLink {
    std::shared_ptr<SecretSource> source;
    support::Receiver<AskedQuestion> questions;
};

/// A source for `scope` that asks through a fresh question queue; `wake` is called after each
/// question is queued. UI thread.
[[nodiscard]] SecretLink make_secret_link(SecretScope scope, support::Wake wake, bool use_keyring,
                                          std::chrono::milliseconds limit = kAnswerLimit);

/// The passphrase hook for an SSH request: asks `source` for the passphrase of `key_path`.
/// Worker thread when called.
[[nodiscard]] std::function<std::optional<SecretText>(const std::string& key_path,
                                                      const std::string& refusal)>
passphrase_hook(std::shared_ptr<SecretSource> source, std::string server);

} // namespace remote::credentials
