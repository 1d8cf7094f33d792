/*
 * Connects to a VNC server, asking for the password only when the request has none but does have a
 * secret source. One PasswordAsk lives across every reconnect: its hooks go to
 * connect_and_handshake, which calls `password` when the server wants one and `refused` when the
 * server turns it down. The refusal text is then carried into the next question. The loop
 * reconnects after each refusal until the handshake succeeds, fails for another reason, or the
 * question limit is reached.
 */
#include "rfb/VncPasswordAsk.h"

#include <fmt/format.h>
#include <utility>

namespace remote::rfb {

namespace {

using credentials::CredentialQuestion;
using credentials::SecretKind;
using credentials::SecretText;

/// One session's questions: counts them and carries the last refusal into the next one.
class PasswordAsk {
  public:
    PasswordAsk(credentials::SecretSource& source, std::string server, const RfbStopWatch& stop)
        : m_source(source), m_server(std::move(server)), m_stop(stop) {}

    [[nodiscard]] RfbPasswordHooks hooks() {
        RfbPasswordHooks hooks;
        // The lambdas capture this, so the hooks must not outlive the PasswordAsk;
        // connect_asking_password keeps it on its stack for the whole loop.
        hooks.password = [this] { return ask(); };
        hooks.refused = [this](const std::string& reason) {
            m_refused_now = true;
            // An empty reason falls back to the stock sentence; the text is shown with the next
            // question, not the one already answered.
            m_refusal = reason.empty() ? std::string(kVncPasswordRefused)
                                       : fmt::format("The server refused this password: {}", reason);
        };
        return hooks;
    }

    /// Whether the last connection's SecurityResult refused the password; forgets it.
    [[nodiscard]] bool take_refused() { return std::exchange(m_refused_now, false); }
    [[nodiscard]] bool asked() const { return m_questions > 0; }
    [[nodiscard]] bool may_ask_again() const { return m_questions < kMaxVncPasswordQuestions; }

  private:
    RfbResult<SecretText> ask() {
        // Counted before the answer arrives, so a cancelled or failed question still counts toward
        // the limit and makes asked() true.
        ++m_questions;
        CredentialQuestion question;
        question.kind = SecretKind::VncPassword;
        question.server = m_server;
        question.refusal = m_refusal;
        question.prompts.push_back({"Password", false});
        auto answer = m_source.answer(std::move(question));
        // Checked before the answer, so a stop while the window asked reports Stopped even when an
        // answer came back.
        if (m_stop.stop_requested()) {
            return rfb_fail(RfbError::stopped()); // the session went away while the window asked
        }
        if (!answer) {
            return rfb_fail(RfbError::io(answer.error()));
        }
        // Anything but exactly one response to the single Password prompt is treated as a cancel.
        if (answer->responses.size() != 1) {
            return rfb_fail(RfbError::io(credentials::kCancelled));
        }
        return std::move(answer->responses.front());
    }

    credentials::SecretSource& m_source;
    std::string m_server;
    const RfbStopWatch& m_stop;
    std::string m_refusal;
    int m_questions = 0;
    bool m_refused_now = false;
};

} // namespace

RfbResult<RfbHandshakeResult>
connect_asking_password(const VncRequest& request, const RfbDeadlines& deadlines, const RfbStopWatch& stop) {
    // A fixed password (even an empty one) or no source means one attempt with no asking.
    if (request.password || !request.secrets) {
        return connect_and_handshake(request.host, request.port, request.password, deadlines, stop,
                                     request.picture);
    }
    // Host "h" and port 5900 name the server "h:5900" in the question.
    PasswordAsk ask(*request.secrets, fmt::format("{}:{}", request.host, request.port), stop);
    while (true) {
        auto session =
            connect_and_handshake(request.host, request.port, ask.hooks(), deadlines, stop, request.picture);
        if (session) {
            if (ask.asked()) {
                request.secrets->worked(); // only now may the keyring keep what was typed
            }
            return session;
        }
        // A refused password ends the connection; anything else ends the session.
        if (!ask.take_refused() || !ask.may_ask_again()) {
            return session;
        }
    }
}

} // namespace remote::rfb
