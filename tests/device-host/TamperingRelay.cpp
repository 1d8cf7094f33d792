/*
 * Relays one TCP connection between a window and a host and changes at most one byte of the
 * host-to-window stream. start opens a loopback listener and an eventfd, then hands both to a
 * thread running run. run accepts the first client, connects to the target, and copies data both
 * ways, passing each host chunk through a RecordTracker that flips the lowest bit of the chosen
 * record's first body byte. The destructor signals the eventfd and joins, so the thread never
 * outlives the object.
 */
#include "device-host/TamperingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "fixtures/TestSupport.h"

namespace device_host_test {

namespace {

/// How long the relay waits for its one window before it gives up; only a failure limit.
constexpr int kAcceptLimitMs = 60000;
constexpr std::size_t kChunkBytes = 16384;
constexpr std::size_t kLengthBytes = 4;

support::UniqueFd connect_to(const std::string& target) {
    const auto colon = target.rfind(':');
    if (colon == std::string::npos) {
        return {};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
    if (::inet_pton(AF_INET, target.substr(0, colon).c_str(), &address.sin_addr) != 1) {
        return {};
    }
    support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    return fd;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. Short sends
        // advance the pointer and loop until every byte is out.
        const ssize_t wrote = ::send(fd, data, size, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

/// Follows the host's stream byte by byte to find where record bodies begin.
class RecordTracker {
  public:
    RecordTracker(std::size_t hello_bytes, std::size_t record) : m_hello_left(hello_bytes), m_target(record) {}

    /// Flips the chosen byte if it is in `bytes`; true once it has been flipped.
    bool pass(std::uint8_t* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (m_hello_left > 0) {
                --m_hello_left;
            } else if (m_length_got < kLengthBytes) {
                // The length is four big-endian bytes, and that many following bytes form the
                // record's body.
                m_length = (m_length << 8) | bytes[i];
                if (++m_length_got == kLengthBytes) {
                    m_body_left = m_length;
                    m_at_body_start = true;
                    if (m_body_left == 0) {
                        next_record();
                    }
                }
            } else {
                // With hello_bytes 3 and record 1, bytes 0 to 2 are skipped and 00 00 00 02 gives
                // record 0 a two-byte body. The first byte after record 1's length is then XORed
                // with 1. A record of length 0 has no body byte, so it can never be the one
                // flipped.
                if (m_at_body_start && m_index == m_target && !m_flipped) {
                    bytes[i] ^= 0x01;
                    m_flipped = true;
                }
                m_at_body_start = false;
                if (--m_body_left == 0) {
                    next_record();
                }
            }
        }
        return m_flipped;
    }

  private:
    void next_record() {
        ++m_index;
        m_length = 0;
        m_length_got = 0;
    }

    std::size_t m_hello_left;
    std::size_t m_target;
    std::size_t m_index = 0;
    std::uint32_t m_length = 0;
    std::size_t m_length_got = 0;
    std::size_t m_body_left = 0;
    bool m_at_body_start = false;
    bool m_flipped = false;
};

} // namespace

std::unique_ptr<TamperingRelay> TamperingRelay::start(const std::string& target, std::size_t hello_bytes,
                                                      std::size_t record) {
    auto listener = test_support::listen_on_loopback(0, 1);
    if (!listener) {
        return nullptr;
    }
    std::unique_ptr<TamperingRelay> relay(new TamperingRelay());
    relay->m_listener = support::UniqueFd(listener->fd);
    relay->m_port = listener->port;
    relay->m_stop = support::UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!relay->m_stop) {
        return nullptr;
    }
    relay->m_target = target;
    relay->m_hello_bytes = hello_bytes;
    relay->m_record = record;
    // The raw pointer stays valid because the destructor joins this thread before the object goes
    // away.
    relay->m_thread = std::thread([raw = relay.get()] { raw->run(); });
    return relay;
}

TamperingRelay::~TamperingRelay() {
    const std::uint64_t one = 1;
    // run never reads the eventfd, so once written it stays readable and ends either the accept
    // wait or the relay loop.
    static_cast<void>(::write(m_stop.get(), &one, sizeof one));
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TamperingRelay::run() {
    std::array<pollfd, 2> waiting{pollfd{m_listener.get(), POLLIN, 0}, pollfd{m_stop.get(), POLLIN, 0}};
    // Nobody connecting within kAcceptLimitMs, a poll error or a stop request each end the thread
    // without accepting.
    if (::poll(waiting.data(), waiting.size(), kAcceptLimitMs) <= 0 || waiting[1].revents != 0) {
        return;
    }
    support::UniqueFd window(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    support::UniqueFd host = connect_to(m_target);
    if (!window || !host) {
        return;
    }
    RecordTracker tracker(m_hello_bytes, m_record);
    std::vector<std::uint8_t> buffer(kChunkBytes);
    while (true) {
        std::array<pollfd, 3> fds{pollfd{window.get(), POLLIN, 0}, pollfd{host.get(), POLLIN, 0},
                                  pollfd{m_stop.get(), POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[2].revents != 0) {
            return;
        }
        for (int side = 0; side < 2; ++side) {
            if (fds[static_cast<std::size_t>(side)].revents == 0) {
                continue;
            }
            const int from = side == 0 ? window.get() : host.get();
            const int to = side == 0 ? host.get() : window.get();
            // Each ready side is read once per wakeup into the shared buffer and forwarded in full
            // before the other side is read.
            const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                return; // either side closing ends the relay, which closes both
            }
            // Only side 1, host to window, is tampered with. Once the flip has happened pass keeps
            // returning true, so the flag stays set.
            if (side == 1 && tracker.pass(buffer.data(), static_cast<std::size_t>(got))) {
                m_tampered.store(true);
            }
            if (!write_all(to, buffer.data(), static_cast<std::size_t>(got))) {
                return;
            }
        }
    }
}

} // namespace device_host_test
