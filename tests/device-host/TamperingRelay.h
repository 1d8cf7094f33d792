#pragma once

// A TCP relay on loopback between a window and a device host that passes the handshake through
// untouched and then flips one byte inside one of the host's encrypted records, as an attacker
// on the path would.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "support/UniqueFd.h"

namespace device_host_test {

class TamperingRelay {
  public:
    /// Listens on 127.0.0.1 with a port the system picks and forwards the first connection to
    /// `target` ("127.0.0.1:PORT"). The host's stream is read as `hello_bytes` of handshake,
    /// then records (a 4-byte big-endian length and that many bytes); the first byte of the body
    /// of record number `record` (0 is the first) is flipped. Nothing when it cannot listen.
    static std::unique_ptr<TamperingRelay> start(const std::string& target, std::size_t hello_bytes,
                                                 std::size_t record);
    ~TamperingRelay();
    TamperingRelay(const TamperingRelay&) = delete;
    TamperingRelay& operator=(const TamperingRelay&) = delete;

    /// "127.0.0.1:PORT", where the window should connect.
    [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    /// Whether the byte was flipped and passed on.
    [[nodiscard]] bool tampered() const { return m_tampered.load(); }

  private:
    TamperingRelay() = default;
    void run();

    support::UniqueFd m_listener;
    support::UniqueFd m_stop;
    std::uint16_t m_port = 0;
    std::string m_target;
    std::size_t m_hello_bytes = 0;
    std::size_t m_record = 0;
    std::atomic<bool> m_tampered{false};
    std::thread m_thread;
};

} // namespace device_host_test
