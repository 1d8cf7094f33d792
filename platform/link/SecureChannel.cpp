/*
 * Carries a session's messages as length-prefixed records sealed with libsodium's
 * XChaCha20-Poly1305. send builds a big-endian length header, then encrypts the plaintext under
 * the send key, with the header as associated data and a nonce from the send counter. receive
 * reads header and body from a non-blocking socket in steps, keeping partial progress in members
 * between calls, so a timeout mid-record resumes later. finish_record decrypts under the receive
 * counter and resets those members. m_send_mutex serializes senders, while stop and wake interrupt
 * waits from any thread.
 */
#include "platform/link/SecureChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sodium.h>

namespace pemu_link {

namespace {

// The header arithmetic in send and receive assumes the tag size equals the AEAD's output
// overhead.
static_assert(kRecordTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);

using Nonce = std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES>;

// The counter fills the first 8 nonce bytes, least significant first, and the rest stay zero.
// Counter 1 gives a nonce of 01 followed by zeros.
Nonce nonce_of(std::uint64_t counter) {
    Nonce nonce{};
    for (std::size_t i = 0; i < 8; ++i) {
        nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    return nonce;
}

std::string io_text(const detail::IoError& error) {
    switch (error.kind) {
    case detail::IoFailure::Stopped:
        return "the session was stopped";
    case detail::IoFailure::Closed:
        return "the peer closed the connection";
    case detail::IoFailure::TimedOut:
        // A timeout only reaches this text from send; receive handles TimedOut itself before
        // calling io_text.
        return "the peer stopped reading";
    case detail::IoFailure::System:
        break;
    }
    return "connection failed: " + error.text;
}

} // namespace

SecureChannel::SecureChannel(support::UniqueFd socket, std::shared_ptr<StopSignal> stop,
                             const SessionKeys& keys, std::size_t max_receive_plaintext,
                             std::string peer_address)
    : m_socket(std::move(socket)), m_stop(std::move(stop)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_peer_address(std::move(peer_address)), m_max_receive(max_receive_plaintext), m_send_key(keys.send),
      m_receive_key(keys.receive) {}

SecureChannel::~SecureChannel() {
    sodium_memzero(m_send_key.data(), m_send_key.size());
    sodium_memzero(m_receive_key.data(), m_receive_key.size());
}

void SecureChannel::wake() {
    const std::uint64_t one = 1;
    // Adding 1 to the eventfd counter makes it readable, which ends a receive that is waiting on
    // it.
    [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
}

void SecureChannel::stop() {
    m_stop->request();
    // Also tells the peer at once rather than when this object goes away.
    ::shutdown(m_socket.get(), SHUT_RDWR);
}

support::Result<void> SecureChannel::send(std::span<const std::uint8_t> plaintext,
                                          detail::Clock::time_point deadline) {
    // Held for the whole send, so concurrent senders never interleave record bytes or share a
    // counter value.
    std::lock_guard lock(m_send_mutex);
    // The counter is never allowed to wrap, since a wrapped counter would repeat a nonce under the
    // same key.
    if (m_send_counter == UINT64_MAX) {
        return support::fail("the session has used up its message numbers");
    }
    const std::size_t cipher_size = plaintext.size() + kRecordTagBytes;
    // The header must be able to hold the ciphertext length.
    if (cipher_size > UINT32_MAX) {
        return support::fail("message too large to send");
    }
    std::vector<std::uint8_t> record(kRecordHeaderBytes + cipher_size);
    // Big-endian length of ciphertext plus tag, most significant byte first.
    for (std::size_t i = 0; i < kRecordHeaderBytes; ++i) {
        record[i] = static_cast<std::uint8_t>(cipher_size >> (8 * (kRecordHeaderBytes - 1 - i)));
    }
    // Post-increment: this record uses the current counter, and the next send uses the one after
    // it.
    const auto nonce = nonce_of(m_send_counter++);
    crypto_aead_xchacha20poly1305_ietf_encrypt(record.data() + kRecordHeaderBytes, nullptr, plaintext.data(),
                                               plaintext.size(), record.data(), kRecordHeaderBytes, nullptr,
                                               nonce.data(), m_send_key.data());
    // When m_also_stop is set, its descriptor is watched too, so either signal interrupts a
    // blocked write.
    auto written =
        detail::write_all(m_socket.get(), record, *m_stop, deadline, m_also_stop ? m_also_stop->fd() : -1);
    if (!written) {
        return support::fail(io_text(written.error()));
    }
    return {};
}

support::Result<std::optional<std::vector<std::uint8_t>>>
SecureChannel::receive(std::chrono::milliseconds timeout) {
    // Failure is sticky: once a receive has failed, the partial record state is unusable, and
    // later calls fail without touching the socket.
    if (m_failed) {
        return support::fail("the session is over");
    }
    const auto deadline = detail::Clock::now() + timeout;
    // Every error path goes through this lambda and marks the channel failed. Timeouts and
    // wake-ups return without it, so the channel stays usable after them.
    auto fail = [this](std::string text) -> support::Result<std::optional<std::vector<std::uint8_t>>> {
        m_failed = true;
        return support::fail(std::move(text));
    };
    for (;;) {
        if (m_stop->requested() || (m_also_stop && m_also_stop->requested())) {
            return fail("the session was stopped");
        }
        // Reads the header first, then the body; the counts persist across calls, so data split
        // over many recv calls or receive calls is joined correctly.
        const bool in_header = m_header_got < kRecordHeaderBytes;
        std::uint8_t* target = in_header ? m_header.data() + m_header_got : m_body.data() + m_body_got;
        const std::size_t wanted = in_header ? kRecordHeaderBytes - m_header_got : m_body.size() - m_body_got;
        const ssize_t n = ::recv(m_socket.get(), target, wanted, 0);
        if (n > 0) {
            // The stall clock starts at the first byte of a record, not at the call.
            if (!m_record_began) {
                m_record_began = detail::Clock::now();
            }
            (in_header ? m_header_got : m_body_got) += static_cast<std::size_t>(n);
            if (in_header && m_header_got == kRecordHeaderBytes) {
                std::uint32_t length = 0;
                for (auto byte : m_header) {
                    length = (length << 8) | byte;
                }
                // Checked before the body is allocated: the length is the peer's claim.
                if (length <= kRecordTagBytes || length - kRecordTagBytes > m_max_receive) {
                    return fail("the peer announced a message of " + std::to_string(length) +
                                " bytes, beyond the limit of " +
                                std::to_string(m_max_receive + kRecordTagBytes));
                }
                m_body.assign(length, 0);
                m_body_got = 0;
            }
            if (!in_header && m_body_got == m_body.size()) {
                auto plaintext = finish_record();
                if (!plaintext) {
                    return fail(plaintext.error());
                }
                return plaintext;
            }
            continue;
        }
        if (n == 0) {
            // Distinguishes a clean close between records from a close in the middle of one.
            return fail(m_record_began ? "the connection ended in the middle of a message"
                                       : "the peer closed the connection");
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(std::string("connection failed: ") + std::strerror(errno));
        }
        // The wait ends at the earlier of the caller's deadline and the record's stall limit.
        auto wait_until = deadline;
        if (m_record_began) {
            wait_until = std::min(wait_until, *m_record_began + kRecordStallLimit);
        }
        auto ready = detail::wait_ready(m_socket.get(), POLLIN, *m_stop, m_wake.get(), wait_until,
                                        m_also_stop ? m_also_stop->fd() : -1);
        // A result of 1 is taken as the wake descriptor firing: its counter is drained so the next
        // wait does not return at once, and the call returns nothing. Any other success means the
        // socket is readable and the loop reads again.
        if (ready && *ready == 1) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto drained = ::read(m_wake.get(), &count, sizeof count);
            return std::optional<std::vector<std::uint8_t>>{};
        }
        if (!ready) {
            if (ready.error().kind != detail::IoFailure::TimedOut) {
                return fail(io_text(ready.error()));
            }
            // A timeout with a half-read record past its stall limit ends the session. Otherwise
            // it is a plain timeout, and the bytes read so far are kept for the next call.
            if (m_record_began && detail::Clock::now() >= *m_record_began + kRecordStallLimit) {
                return fail("the peer stalled in the middle of a message");
            }
            return std::optional<std::vector<std::uint8_t>>{};
        }
    }
}

support::Result<std::optional<std::vector<std::uint8_t>>> SecureChannel::finish_record() {
    // body is longer than the tag (checked when the header arrived), so this size is at least 1.
    std::vector<std::uint8_t> plaintext(m_body.size() - kRecordTagBytes);
    const auto nonce = nonce_of(m_receive_counter);
    // Authenticating the header and using the expected counter as nonce means a changed length, a
    // replayed record or a reordered record all fail here.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), nullptr, nullptr, m_body.data(),
                                                   m_body.size(), m_header.data(), m_header.size(),
                                                   nonce.data(), m_receive_key.data()) != 0) {
        return support::fail("a message failed authentication (changed, replayed or out of order)");
    }
    // The receive counter advances only after a record authenticates.
    ++m_receive_counter;
    m_header_got = 0;
    m_body.clear();
    // Frees the body buffer between records, so memory for one large frame is not held for the
    // whole session.
    m_body.shrink_to_fit();
    m_body_got = 0;
    m_record_began.reset();
    return std::optional<std::vector<std::uint8_t>>{std::move(plaintext)};
}

} // namespace pemu_link
