#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/endpoint/Identity.h"
#include "platform/network/Envelope.h"
#include "platform/network/MqttMailbox.h"
#include "platform/network/NetworkSettings.h"
#include "support/Result.h"

namespace pemu_network {

/// Where two endpoints that cannot see each other exchange their ICE descriptions: offers and
/// answers signed by the sender and sealed to the recipient, carried by an MQTT broker.
///
/// What arrives is checked by `EnvelopeOpener`; anything forged, replayed, stale, oversized
/// or meant for someone else is dropped without a word to anybody (only counted).
///
/// Threads: one thread receives; `send_*` may be called from any thread; `stop` from any
/// thread ends a waiting `receive`. The identity must outlive the rendezvous.
class Rendezvous {
  public:
    /// Joins the broker in `settings` as `identity`. Fails with the mailbox's sentence when the
    /// broker is down, refuses us or stays silent.
    [[nodiscard]] static support::Result<std::unique_ptr<Rendezvous>>
    open(const RendezvousSettings& settings, const pemu_endpoint::Identity& identity,
         const MailboxLimits& limits = {});

    /// Sends an offer with `body` to `peer`; returns its nonce, which the answer names.
    [[nodiscard]] support::Result<EnvelopeNonce> send_offer(const pemu_endpoint::EndpointId& peer,
                                                            std::string_view body);
    /// Answers `offer` with `body`.
    [[nodiscard]] support::Result<void> send_answer(const Envelope& offer, std::string_view body);

    /// The next envelope that passed every check; nothing when `timeout` passed or `stop` was
    /// called.
    [[nodiscard]] std::optional<Envelope> receive(std::chrono::milliseconds timeout);

    void stop() { m_mailbox->stop(); }

    /// How many envelopes were dropped, and why the last one was (for tests and logs).
    [[nodiscard]] std::size_t dropped() const { return m_dropped.load(); }
    [[nodiscard]] std::string last_drop_reason() const;

    [[nodiscard]] const std::string& broker() const { return m_mailbox->broker(); }

  private:
    Rendezvous(const pemu_endpoint::Identity& identity, std::unique_ptr<MqttMailbox> mailbox)
        : m_identity(identity), m_mailbox(std::move(mailbox)), m_opener(identity) {}

    const pemu_endpoint::Identity& m_identity;
    std::unique_ptr<MqttMailbox> m_mailbox;
    EnvelopeOpener m_opener; ///< used by the receiving thread only
    std::atomic<std::size_t> m_dropped{0};
    mutable std::mutex m_reason_mutex;
    std::string m_last_drop_reason;
};

/// Seconds since 1970 on this machine's clock, as envelopes are dated.
[[nodiscard]] std::int64_t unix_now();

} // namespace pemu_network
