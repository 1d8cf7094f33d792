#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/endpoint/EndpointId.h"
#include "platform/network/NetworkSettings.h"
#include "support/Result.h"

struct mosquitto;
struct mosquitto_message;

namespace pemu_network {

/// The topic an endpoint listens on: a keyed hash of its id, so the broker (and its ACLs)
/// see a fixed name per endpoint without learning the id itself.
[[nodiscard]] std::string mailbox_topic(const pemu_endpoint::EndpointId& id);

/// How long the mailbox waits for the broker, at most. Tests pass their own.
struct MailboxLimits {
    static constexpr std::chrono::seconds kConnect{10};
    std::chrono::milliseconds connect = kConnect;
};

/// One endpoint's connection to the MQTT broker of the rendezvous: it subscribes to its own
/// topic and publishes opaque bytes to another endpoint's.
///
/// The broker sees topic names and sealed bytes only; what is inside is `Envelope`'s business.
/// Messages larger than kMaxSealedEnvelope are dropped before they are copied, and at most
/// kMaxQueued wait to be taken (more are dropped), so a flood cannot grow memory.
///
/// Threads: libmosquitto runs its network loop on a thread of its own, which only fills the
/// queue. `publish`, `take` and `stop` may be called from any thread; destroying the mailbox
/// stops that loop and disconnects.
class MqttMailbox {
  public:
    static constexpr std::size_t kMaxQueued = 64;

    /// Connects to the broker in `settings`, subscribes to `mailbox_topic(self)`, and returns
    /// once the broker confirmed the subscription. Fails with a sentence naming the broker when
    /// it cannot be reached, refuses the login, or does not answer within `limits.connect`.
    [[nodiscard]] static support::Result<std::unique_ptr<MqttMailbox>>
    open(const RendezvousSettings& settings, const pemu_endpoint::EndpointId& self,
         const MailboxLimits& limits = {});

    ~MqttMailbox();
    MqttMailbox(const MqttMailbox&) = delete;
    MqttMailbox& operator=(const MqttMailbox&) = delete;

    /// Hands `bytes` to the broker for `recipient`'s topic (at least once delivery).
    [[nodiscard]] support::Result<void> publish(const pemu_endpoint::EndpointId& recipient,
                                                std::span<const std::uint8_t> bytes);

    /// The next message on our topic; nothing when `timeout` passed or `stop` was called.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> take(std::chrono::milliseconds timeout);

    /// Makes every waiting and later `take` return nothing at once.
    void stop();

    /// "HOST:PORT" of the broker, for messages.
    [[nodiscard]] const std::string& broker() const { return m_broker; }

  private:
    MqttMailbox() = default;
    static void on_connect(mosquitto* client, void* self, int code);
    static void on_subscribe(mosquitto* client, void* self, int mid, int count, const int* granted);
    static void on_message(mosquitto* client, void* self, const mosquitto_message* message);
    support::Result<void> wait_ready(std::chrono::milliseconds limit);

    mosquitto* m_client = nullptr;
    bool m_loop_started = false;
    std::string m_broker;
    std::string m_topic;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<int> m_connack; ///< the broker's answer to our login
    bool m_subscribed = false;
    int m_subscribe_mid = -1;
    bool m_stopped = false;
    std::deque<std::vector<std::uint8_t>> m_queue;
};

} // namespace pemu_network
