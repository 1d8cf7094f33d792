/*
 * Logs an SSH session in with secrets that a SecretSource supplies. login_interactively builds a
 * Login for one call; its run sends the "none" request, then picks keyboard-interactive if the
 * server offers it, else password, and repeats attempts after each refusal. Every blocking libssh
 * step goes through the driver's drive with SSH_AUTH_AGAIN. Every question passes through ask,
 * which counts questions against kMaxLoginQuestions for the whole login and stamps each with the
 * server and the last refusal text kept in m_refusal.
 */
#include "ssh/InteractiveLogin.h"

namespace remote::ssh {

namespace {

using credentials::CredentialAnswer;
using credentials::CredentialQuestion;
using credentials::SecretKind;
using support::fail;
using support::Result;

constexpr const char* kPasswordRefused = "The server refused this password. Check it and try again.";
constexpr const char* kAnswersRefused = "The server refused the answers. Check them and try again.";
/// The most rounds one keyboard-interactive exchange may take, empty rounds included.
constexpr int kMaxRounds = 32;

// The result of one attempt, apart from errors. Partial success and unexpected codes become
// failures in outcome_of instead.
enum class Outcome { Accepted, Refused };

class Login {
  public:
    Login(ssh_session session, const LoginDriver& driver, credentials::SecretSource& source,
          std::string server)
        : m_session(session), m_driver(driver), m_source(source), m_server(std::move(server)) {}

    Result<void> run();

  private:
    Result<CredentialAnswer> ask(CredentialQuestion question);
    Result<Outcome> outcome_of(Result<int> rc);
    Result<Outcome> try_password();
    Result<Outcome> try_keyboard_interactive();
    CredentialQuestion kbdint_question() const;

    ssh_session m_session;
    const LoginDriver& m_driver;
    credentials::SecretSource& m_source;
    std::string m_server;
    // Empty until the first refusal. It then rides on every later question and ends the final
    // "Authentication failed" message.
    std::string m_refusal;
    // Counted across both methods and every round. With kMaxLoginQuestions at 10, the eleventh ask
    // fails without reaching the source.
    int m_questions = 0;
};

Result<CredentialAnswer> Login::ask(CredentialQuestion question) {
    if (++m_questions > kMaxLoginQuestions) {
        return fail("Authentication failed: " + m_refusal);
    }
    question.server = m_server;
    question.refusal = m_refusal;
    const auto asked = std::chrono::steady_clock::now();
    auto answer = m_source.answer(std::move(question));
    // paused is optional. It receives only the time spent inside the source's answer, so the
    // user's thinking time can be left out of set-up limits.
    if (m_driver.paused) {
        m_driver.paused(std::chrono::steady_clock::now() - asked);
    }
    return answer;
}

Result<Outcome> Login::outcome_of(Result<int> rc) {
    if (!rc) {
        return fail(rc.error());
    }
    // SSH_AUTH_ERROR and any other code fall to the default branch, which reports the session's
    // own error text.
    switch (*rc) {
    case SSH_AUTH_SUCCESS:
        return Outcome::Accepted;
    case SSH_AUTH_DENIED:
        return Outcome::Refused;
    case SSH_AUTH_PARTIAL:
        return fail(
            "Authentication failed: the server asks for a further login method this connection does not use");
    default:
        return fail(ssh_get_error(m_session));
    }
}

Result<Outcome> Login::try_password() {
    CredentialQuestion question;
    question.kind = SecretKind::SshPassword;
    question.prompts.push_back({"Password", false});
    auto answer = ask(std::move(question));
    if (!answer) {
        return fail(answer.error());
    }
    // Any answer that does not have exactly one response is treated as the user cancelling.
    if (answer->responses.size() != 1) {
        return fail(credentials::kCancelled);
    }
    // The pointer stays valid because `answer` outlives the drive call that uses it.
    const char* password = answer->responses.front().c_str();
    auto outcome = outcome_of(
        m_driver.drive([&] { return ssh_userauth_password(m_session, nullptr, password); }, SSH_AUTH_AGAIN));
    // Only a refusal replaces m_refusal; an error leaves the earlier text as it was.
    if (outcome && *outcome == Outcome::Refused) {
        m_refusal = kPasswordRefused;
    }
    return outcome;
}

CredentialQuestion Login::kbdint_question() const {
    CredentialQuestion question;
    question.kind = SecretKind::SshKeyboardInteractive;
    const char* name = ssh_userauth_kbdint_getname(m_session);
    const char* instruction = ssh_userauth_kbdint_getinstruction(m_session);
    question.name = name != nullptr ? name : "";
    question.instruction = instruction != nullptr ? instruction : "";
    const int count = ssh_userauth_kbdint_getnprompts(m_session);
    for (int i = 0; i < count; ++i) {
        char echo = 0;
        const char* text = ssh_userauth_kbdint_getprompt(m_session, static_cast<unsigned int>(i), &echo);
        // A null prompt becomes empty text, and libssh's echo byte becomes a bool.
        question.prompts.push_back({text != nullptr ? text : "", echo != 0});
    }
    return question;
}

// One exchange: rounds of prompts until the server accepts or refuses.
Result<Outcome> Login::try_keyboard_interactive() {
    // Bounds the rounds within one exchange. Rounds with no prompts never go through ask, so they
    // are not counted against kMaxLoginQuestions.
    for (int round = 0; round < kMaxRounds; ++round) {
        auto rc =
            m_driver.drive([&] { return ssh_userauth_kbdint(m_session, nullptr, nullptr); }, SSH_AUTH_AGAIN);
        if (!rc) {
            return fail(rc.error());
        }
        if (*rc != SSH_AUTH_INFO) {
            auto outcome = outcome_of(rc);
            if (outcome && *outcome == Outcome::Refused) {
                m_refusal = kAnswersRefused;
            }
            return outcome;
        }
        CredentialQuestion question = kbdint_question();
        if (question.prompts.empty()) {
            continue; // a round that only informs is answered with nothing
        }
        const std::size_t count = question.prompts.size();
        auto answer = ask(std::move(question));
        if (!answer) {
            return fail(answer.error());
        }
        // The answer must match the prompts one for one; any other count counts as a cancel.
        if (answer->responses.size() != count) {
            return fail(credentials::kCancelled);
        }
        for (std::size_t i = 0; i < count; ++i) {
            // Answers are stored by prompt index. The next ssh_userauth_kbdint call at the top of
            // the loop sends them.
            if (ssh_userauth_kbdint_setanswer(m_session, static_cast<unsigned int>(i),
                                              answer->responses[i].c_str()) != 0) {
                return fail(ssh_get_error(m_session));
            }
        }
    }
    return fail("Authentication failed: the server asked too many rounds of questions");
}

Result<void> Login::run() {
    // The "none" request makes the server list the methods it accepts (and lets an account
    // without a password in).
    auto none =
        outcome_of(m_driver.drive([&] { return ssh_userauth_none(m_session, nullptr); }, SSH_AUTH_AGAIN));
    if (!none) {
        return fail(none.error());
    }
    if (*none == Outcome::Accepted) {
        return {};
    }
    // The method list is read only after the "none" request, which is what makes the server send
    // it.
    const int methods = ssh_userauth_list(m_session, nullptr);
    // When both methods are offered, keyboard-interactive is used and password is never tried.
    const bool kbdint = (methods & SSH_AUTH_METHOD_INTERACTIVE) != 0;
    if (!kbdint && (methods & SSH_AUTH_METHOD_PASSWORD) == 0) {
        return fail(
            "Authentication failed: the server accepts neither a password nor keyboard-interactive login");
    }
    // Only acceptance or a failure leaves this loop. A refusal just starts another attempt, and
    // the question limit in ask stops it eventually.
    while (true) {
        auto outcome = kbdint ? try_keyboard_interactive() : try_password();
        if (!outcome) {
            return fail(outcome.error());
        }
        if (*outcome == Outcome::Accepted) {
            // Reached only after a secret was accepted, never when "none" let the account in.
            m_source.worked();
            return {};
        }
    }
}

} // namespace

Result<void> login_interactively(ssh_session session, const LoginDriver& driver,
                                 credentials::SecretSource& source, const std::string& server) {
    Login login(session, driver, source, server);
    return login.run();
}

} // namespace remote::ssh
