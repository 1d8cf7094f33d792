#pragma once

// A man in the middle for transport tests: it forwards a window's connection to a host and
// lets a test change the host's encrypted records on their way to the window.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace link_test {

/// One record as it travels: its 4-byte length header and its ciphertext.
struct Record {
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> body;
};

/// Decides what reaches the other side after record number `index` arrived: it may change,
/// hold back, duplicate or reorder records by writing to `out`, and returns false to cut the
/// connection after writing `out`.
using RecordRewrite = std::function<bool(std::size_t index, Record record, std::vector<std::uint8_t>& out)>;

/// Passes every record unchanged.
bool pass_records(std::size_t index, Record record, std::vector<std::uint8_t>& out);

/// Listens on 127.0.0.1 (system-picked port); for the one window that connects, it connects
/// to `host_port` and passes both handshake openings unchanged; every later record goes
/// through `to_window` (the host's records) or `to_host` (the window's, the first of which is
/// its proof of identity).
class RecordProxy {
  public:
    RecordProxy(std::uint16_t host_port, RecordRewrite to_window, RecordRewrite to_host = pass_records);
    ~RecordProxy();
    RecordProxy(const RecordProxy&) = delete;
    RecordProxy& operator=(const RecordProxy&) = delete;

    [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

  private:
    void run(std::uint16_t host_port, const RecordRewrite& to_window, const RecordRewrite& to_host);

    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    // Set by the proxy thread, shut down by the destructor to end that thread's reads.
    std::atomic<int> m_window_fd{-1};
    std::atomic<int> m_host_fd{-1};
    std::thread m_thread;
};

} // namespace link_test
