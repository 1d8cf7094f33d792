/*
 * Builds a session's SecretSource wired to a bounded question channel whose receiving side goes to
 * the window, and adapts such a source into the passphrase callback an SSH request takes.
 */
#include "credentials/SecretLink.h"

namespace remote::credentials {

SecretLink make_secret_link(SecretScope scope, support::Wake wake, bool use_keyring,
                            std::chrono::milliseconds limit) {
    // The sender goes into the source's Asker; the receiver is returned for the controller to hold
    // with the session.
    auto [sender, receiver] = support::make_channel<AskedQuestion>(kQuestionCapacity);
    auto source =
        std::make_shared<SecretSource>(std::move(scope), Asker(std::move(sender), std::move(wake), limit),
                                       use_keyring, std::string(kCancelled));
    return SecretLink{std::move(source), std::move(receiver)};
}

std::function<std::optional<SecretText>(const std::string&, const std::string&)>
passphrase_hook(std::shared_ptr<SecretSource> source, std::string server) {
    return [source = std::move(source), server = std::move(server)](
               const std::string& key_path, const std::string& refusal) -> std::optional<SecretText> {
        CredentialQuestion question;
        question.kind = SecretKind::SshKeyPassphrase;
        question.server = server;
        question.key_path = key_path;
        question.refusal = refusal;
        question.prompts.push_back({"Passphrase for " + key_path, false});
        auto answer = source->answer(std::move(question));
        // A failed or cancelled question and an answer with other than one response both give no
        // passphrase, so the caller sees the same nothing in every such case.
        if (!answer || answer->responses.size() != 1) {
            return std::nullopt;
        }
        return std::move(answer->responses.front());
    };
}

} // namespace remote::credentials
