/*
 * Carries opaque byte messages between endpoints through an MQTT broker, using libmosquitto.
 * `open` first probes the broker with a plain TCP connection, then creates a client with a random
 * id, sets the login and TLS, starts libmosquitto's network thread, and blocks in `wait_ready`.
 * That wait lasts until the connect callback has recorded the broker's answer and the subscribe
 * callback has confirmed the subscription. The callbacks run on the library's thread and share the
 * queue, flags and condition variable with callers of `take`, `stop` and `wait_ready`, all under
 * one mutex. Topics are keyed hashes of endpoint ids, so publishing to a recipient and subscribing
 * as that recipient agree on one name.
 */
#include "platform/network/MqttMailbox.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <mosquitto.h>
#include <sodium.h>

#include "platform/link/Socket.h"
#include "platform/network/Envelope.h"

namespace pemu_network {

namespace {

/// Keeps endpoints of this system apart from anything else on a shared broker.
constexpr const char* kTopicPrefix = "pemu/v1/";
/// Seconds between keep-alive pings, so a vanished broker is noticed and reconnected.
constexpr int kKeepAliveSeconds = 30;
/// At least once: an offer lost on the way would leave the other side waiting for nothing.
constexpr int kQos = 1;

// Runs mosquitto_lib_init once per process however many mailboxes are opened; std::call_once makes
// concurrent first opens wait until it has finished.
void ensure_library() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Lowercase hex, two characters per byte, high nibble first: the byte 0xA7 gives "a7", so a
// 16-byte digest becomes 32 characters.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// MOSQ_ERR_ERRNO means the real cause is in errno rather than in the code, so the system's text is
// used for that case.
std::string error_text(int code) {
    if (code == MOSQ_ERR_ERRNO) {
        return std::strerror(errno);
    }
    return mosquitto_strerror(code);
}

} // namespace

// Hashes the id with libsodium's generic hash, keyed by a fixed string without its terminating
// NUL, down to 16 bytes, then appends their hex to the prefix. The same id always gives the same
// topic, so `publish` to a recipient reaches that recipient's own subscription.
std::string mailbox_topic(const pemu_endpoint::EndpointId& id) {
    static constexpr char kKey[] = "pemu rendezvous mailbox topic v1";
    std::array<std::uint8_t, 16> digest{};
    crypto_generichash(digest.data(), digest.size(), id.bytes().data(), id.bytes().size(),
                       reinterpret_cast<const unsigned char*>(kKey), sizeof kKey - 1);
    return kTopicPrefix + hex(digest);
}

support::Result<std::unique_ptr<MqttMailbox>> MqttMailbox::open(const RendezvousSettings& settings,
                                                                const pemu_endpoint::EndpointId& self,
                                                                const MailboxLimits& limits) {
    ensure_library();
    // The constructor is private, so std::make_unique cannot reach it; every early return below
    // destroys the half-built mailbox, and the destructor copes with a null client and a loop that
    // never started.
    std::unique_ptr<MqttMailbox> mailbox(new MqttMailbox());
    mailbox->m_broker = settings.server.to_string();
    mailbox->m_topic = mailbox_topic(self);
    const std::string where = "the rendezvous broker " + mailbox->m_broker;
    // A first connection of our own says at once, and in plain words, when nothing listens
    // there: libmosquitto would keep retrying in silence until our patience ran out.
    {
        // The probe has a stop signal of its own and is bounded only by `limits.connect`.
        auto probe_stop = pemu_link::StopSignal::create();
        if (!probe_stop) {
            return support::fail(probe_stop.error());
        }
        auto probe = pemu_link::detail::connect_tcp(mailbox->m_broker, **probe_stop,
                                                    pemu_link::detail::Clock::now() + limits.connect);
        if (!probe) {
            return support::fail("cannot reach " + where + ": " + probe.error().text);
        }
    }
    // A random client id: two programs of one user (a window and a host) may meet the broker
    // at once, and a shared id would make the broker drop the older connection.
    std::array<std::uint8_t, 12> random{};
    // 12 random bytes give 24 hex digits after the "pemu-" prefix.
    randombytes_buf(random.data(), random.size());
    const std::string client_id = "pemu-" + hex(random);
    // true asks for a clean session, and the mailbox pointer becomes the userdata every callback
    // receives as `self`, so the mailbox must outlive the loop thread, which the destructor
    // arranges by stopping the loop before destroying the client.
    mailbox->m_client = mosquitto_new(client_id.c_str(), true, mailbox.get());
    if (mailbox->m_client == nullptr) {
        return support::fail("cannot start a connection to " + where + ": " + std::strerror(errno));
    }
    mosquitto_int_option(mailbox->m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Callbacks are set before connecting so that no answer from the broker arrives unhandled.
    mosquitto_connect_callback_set(mailbox->m_client, &MqttMailbox::on_connect);
    mosquitto_subscribe_callback_set(mailbox->m_client, &MqttMailbox::on_subscribe);
    mosquitto_message_callback_set(mailbox->m_client, &MqttMailbox::on_message);
    // The login is set only when a user is given; an empty password is passed as null so that none
    // is sent.
    if (!settings.user.empty()) {
        const int code =
            mosquitto_username_pw_set(mailbox->m_client, settings.user.c_str(),
                                      settings.password.empty() ? nullptr : settings.password.c_str());
        if (code != MOSQ_ERR_SUCCESS) {
            return support::fail("cannot use the login for " + where + ": " + error_text(code));
        }
    }
    if (settings.tls) {
        // With a CA file, only that file is trusted; without one, the system certificate folder is
        // used instead.
        const char* ca_file = settings.ca_file.empty() ? nullptr : settings.ca_file.c_str();
        const char* ca_path = settings.ca_file.empty() ? "/etc/ssl/certs" : nullptr;
        const int code = mosquitto_tls_set(mailbox->m_client, ca_file, ca_path, nullptr, nullptr, nullptr);
        if (code != MOSQ_ERR_SUCCESS) {
            return support::fail("cannot set up TLS for " + where + ": " + error_text(code));
        }
    }
    // The async connect returns before the broker answers; the answer arrives in on_connect once
    // the loop thread runs.
    const int code = mosquitto_connect_async(mailbox->m_client, settings.server.host.c_str(),
                                             settings.server.port, kKeepAliveSeconds);
    if (code != MOSQ_ERR_SUCCESS) {
        return support::fail("cannot reach " + where + ": " + error_text(code));
    }
    if (const int started = mosquitto_loop_start(mailbox->m_client); started != MOSQ_ERR_SUCCESS) {
        return support::fail("cannot start talking to " + where + ": " + error_text(started));
    }
    // Recorded so that the destructor stops the loop only when one was started.
    mailbox->m_loop_started = true;
    // Each of the two waits inside may use the full limit, so `open` can block for the probe plus
    // up to twice `limits.connect`.
    if (auto ready = mailbox->wait_ready(limits.connect); !ready) {
        return support::fail(ready.error());
    }
    return mailbox;
}

// Waits in two stages on the same condition variable: first for on_connect to record the CONNACK
// code, then for on_subscribe to confirm. A `stop` during either stage fails it too, with the
// timeout sentence.
support::Result<void> MqttMailbox::wait_ready(std::chrono::milliseconds limit) {
    const std::string where = "the rendezvous broker " + m_broker;
    std::unique_lock lock(m_mutex);
    const bool answered = m_changed.wait_for(lock, limit, [&] { return m_connack.has_value() || m_stopped; });
    if (!answered || m_stopped) {
        return support::fail(where + " did not answer within " + std::to_string(limit.count()) + " ms");
    }
    // A nonzero CONNACK is the broker's refusal, such as a rejected login; only the first
    // connect's code is kept (see on_connect).
    if (*m_connack != 0) {
        return support::fail(where + " refused the connection: " + mosquitto_connack_string(*m_connack));
    }
    const bool subscribed = m_changed.wait_for(lock, limit, [&] { return m_subscribed || m_stopped; });
    if (!subscribed || m_stopped) {
        return support::fail(where + " did not confirm our subscription within " +
                             std::to_string(limit.count()) + " ms");
    }
    return {};
}

// Runs on libmosquitto's thread after each connect and reconnect. Its subscribe request is sent
// before our mutex is taken, and its message id is stored so on_subscribe can match the
// confirmation to it. Both callbacks run on that one thread, so the confirmation cannot be handled
// before the id is stored. A failed subscribe stores -1 instead.
void MqttMailbox::on_connect(mosquitto* client, void* self, int code) {
    auto* mailbox = static_cast<MqttMailbox*>(self);
    int mid = -1;
    if (code == 0) {
        // Subscribing again on every reconnect: with a clean session the broker forgot us.
        if (mosquitto_subscribe(client, &mid, mailbox->m_topic.c_str(), kQos) != MOSQ_ERR_SUCCESS) {
            mid = -1;
        }
    }
    std::lock_guard lock(mailbox->m_mutex);
    // Only the first answer is kept: wait_ready judges the initial login, and later reconnects do
    // not overwrite it.
    if (!mailbox->m_connack) {
        mailbox->m_connack = code;
    }
    mailbox->m_subscribe_mid = mid;
    mailbox->m_changed.notify_all();
}

void MqttMailbox::on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted) {
    auto* mailbox = static_cast<MqttMailbox*>(self);
    std::lock_guard lock(mailbox->m_mutex);
    // 0x80 in the granted list is the broker's refusal (an ACL that does not let us read).
    if (mid == mailbox->m_subscribe_mid && count == 1 && granted[0] <= kQos) {
        mailbox->m_subscribed = true;
        mailbox->m_changed.notify_all();
    }
}

// The size is checked before the lock is taken or anything is copied, so empty or oversized
// payloads cost nothing. With kMaxQueued (64) messages already waiting, the new one is dropped,
// not an old one.
void MqttMailbox::on_message(mosquitto*, void* self, const mosquitto_message* message) {
    auto* mailbox = static_cast<MqttMailbox*>(self);
    if (message->payloadlen <= 0 || static_cast<std::size_t>(message->payloadlen) > kMaxSealedEnvelope) {
        return;
    }
    std::lock_guard lock(mailbox->m_mutex);
    if (mailbox->m_queue.size() >= kMaxQueued) {
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(message->payload);
    mailbox->m_queue.emplace_back(bytes, bytes + message->payloadlen);
    mailbox->m_changed.notify_all();
}

support::Result<void> MqttMailbox::publish(const pemu_endpoint::EndpointId& recipient,
                                           std::span<const std::uint8_t> bytes) {
    const std::string topic = mailbox_topic(recipient);
    const int code = mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(bytes.size()),
                                       bytes.data(), kQos, false);
    if (code != MOSQ_ERR_SUCCESS) {
        return support::fail("cannot send through the rendezvous broker " + m_broker + ": " +
                             error_text(code));
    }
    return {};
}

// Hands out the oldest message first. Once stopped, queued messages are no longer returned, even
// if some wait. A zero timeout only checks the queue.
std::optional<std::vector<std::uint8_t>> MqttMailbox::take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return !m_queue.empty() || m_stopped; });
    if (m_stopped || m_queue.empty()) {
        return std::nullopt;
    }
    auto bytes = std::move(m_queue.front());
    m_queue.pop_front();
    return bytes;
}

// Only marks the mailbox and wakes waiters; the network loop keeps running until destruction.
void MqttMailbox::stop() {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

// Sets the stop flag first so threads blocked in take or wait_ready return, then disconnects.
// loop_stop without force waits for the loop thread to end, after which no callback can touch this
// object and the client can be destroyed.
MqttMailbox::~MqttMailbox() {
    stop();
    if (m_client != nullptr) {
        mosquitto_disconnect(m_client);
        if (m_loop_started) {
            mosquitto_loop_stop(m_client, false);
        }
        mosquitto_destroy(m_client);
    }
}

} // namespace pemu_network
