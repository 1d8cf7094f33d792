/*
 * Builds the rendezvous on an MQTT mailbox. `open` joins the broker. The send methods seal an
 * offer or answer to one peer and publish it. `receive` takes raw bytes from the mailbox and keeps
 * only what the opener accepts. An offer carries an empty reply nonce, while an answer carries the
 * offer's nonce, which is how the two are matched. Every envelope is dated with `unix_now` when it
 * is sealed and checked against `unix_now` when it is opened.
 */
#include "platform/network/Rendezvous.h"

namespace pemu_network {

// Wall-clock seconds rather than steady_clock, because the value is written into envelopes that
// another machine reads. Setting this machine's clock therefore changes how its envelopes are
// judged.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

support::Result<std::unique_ptr<Rendezvous>> Rendezvous::open(const RendezvousSettings& settings,
                                                              const pemu_endpoint::Identity& identity,
                                                              const MailboxLimits& limits) {
    // A failed join passes the mailbox's sentence through unchanged, and no Rendezvous is made.
    auto mailbox = MqttMailbox::open(settings, identity.id(), limits);
    if (!mailbox) {
        return support::fail(mailbox.error());
    }
    // This uses `new` rather than make_unique because the constructor is private.
    return std::unique_ptr<Rendezvous>(new Rendezvous(identity, std::move(*mailbox)));
}

support::Result<EnvelopeNonce> Rendezvous::send_offer(const pemu_endpoint::EndpointId& peer,
                                                      std::string_view body) {
    // Each offer gets a fresh nonce. The caller keeps it to match the answer, whose reply field
    // will name it.
    const EnvelopeNonce nonce = random_nonce();
    // The reply-to field is an empty EnvelopeNonce, because an offer answers nothing.
    auto sealed =
        seal_envelope(m_identity, peer, EnvelopeKind::Offer, nonce, EnvelopeNonce{}, body, unix_now());
    if (!sealed) {
        return support::fail(sealed.error());
    }
    if (auto sent = m_mailbox->publish(peer, *sealed); !sent) {
        return support::fail(sent.error());
    }
    return nonce;
}

support::Result<void> Rendezvous::send_answer(const Envelope& offer, std::string_view body) {
    // The answer is addressed to the offer's sender, with `offer.nonce` as its reply-to, so the
    // offerer can tell which of its offers this answers.
    auto sealed = seal_envelope(m_identity, offer.sender, EnvelopeKind::Answer, random_nonce(), offer.nonce,
                                body, unix_now());
    if (!sealed) {
        return support::fail(sealed.error());
    }
    return m_mailbox->publish(offer.sender, *sealed);
}

std::optional<Envelope> Rendezvous::receive(std::chrono::milliseconds timeout) {
    // One deadline covers the whole call, so envelopes that fail their checks do not restart the
    // timeout. For example, with a 500 ms timeout and a bad envelope at 200 ms, the next take
    // waits only the remaining time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The wait is clamped so take is never handed a negative duration once the deadline has
        // passed.
        auto bytes = m_mailbox->take(std::max(left, std::chrono::milliseconds{0}));
        if (!bytes) {
            // No bytes means either the timeout ran out or stop was called; the caller cannot tell
            // which.
            return std::nullopt;
        }
        auto envelope = m_opener.open(*bytes, unix_now());
        if (envelope) {
            return std::move(*envelope);
        }
        // A rejected envelope loops back for the next one. The reason string is kept under the
        // mutex because `last_drop_reason` may run on another thread, while the count is atomic.
        std::lock_guard lock(m_reason_mutex);
        m_last_drop_reason = envelope.error();
        ++m_dropped;
    }
}

std::string Rendezvous::last_drop_reason() const {
    std::lock_guard lock(m_reason_mutex);
    return m_last_drop_reason;
}

} // namespace pemu_network
