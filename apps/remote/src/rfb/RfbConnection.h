#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct addrinfo;

#include "rfb/RfbIo.h"
#include "rfb/RfbStopWatch.h"

namespace remote::rfb {

/// One TCP connection to an RFB server, owned by the session worker thread alone.
///
/// Reads go through a small receive buffer so that the many short fields of the protocol do not
/// each cost a system call. Every wait is bounded: by an absolute deadline while one is set (the
/// handshake), and always by a stall limit, the longest time a single read or write may wait
/// without any progress. Either ends the wait with a time-out error. A stop watch, when given,
/// is polled in every wait next to the socket, so the owner's stop ends any wait at once with a
/// Stopped error. Closing happens on destruction.
class RfbConnection final : public RfbReader, public RfbWriter {
  public:
    using Clock = std::chrono::steady_clock;

    /// Resolves `host` and tries its addresses in the resolver's order until one connects, each
    /// attempt within `limit` of its own. Fails with the last attempt's error, the resolver's
    /// text, or "could not resolve to any addresses". TCP_NODELAY is enabled when possible.
    [[nodiscard]] static RfbResult<RfbConnection> connect(const std::string& host, std::uint16_t port,
                                                          std::chrono::milliseconds limit,
                                                          std::optional<RfbStopWatch> stop = std::nullopt);
    /// Tries `addresses` (a resolver's list) in order until one connects, giving each attempt
    /// `limit`. Fails with the last attempt's error, or "could not resolve to any addresses"
    /// for an empty list.
    [[nodiscard]] static RfbResult<RfbConnection> connect_any(const addrinfo* addresses,
                                                              std::chrono::milliseconds limit,
                                                              std::optional<RfbStopWatch> stop = std::nullopt);
    /// Adopts a connected socket (for tests); the connection closes it.
    explicit RfbConnection(int fd);

    RfbConnection(RfbConnection&& other) noexcept;
    RfbConnection& operator=(RfbConnection&& other) noexcept;
    RfbConnection(const RfbConnection&) = delete;
    RfbConnection& operator=(const RfbConnection&) = delete;
    ~RfbConnection() override;

    [[nodiscard]] RfbResult<void> read_exact(std::span<std::uint8_t> out) override;
    [[nodiscard]] RfbResult<void> write_all(std::span<const std::uint8_t> bytes) override;

    /// Waits at most `timeout` for the next byte. True when one is buffered or the socket is
    /// readable (the next read then tells data from end of stream); false after the time-out or
    /// when the stop watch woke without a stop (input is waiting).
    [[nodiscard]] RfbResult<bool> wait_readable(std::chrono::milliseconds timeout);

    /// Sets or clears the absolute deadline for all later reads and writes.
    void set_deadline(std::optional<Clock::time_point> deadline) { m_deadline = deadline; }
    /// Sets the longest wait for progress of one read or write.
    void set_stall_limit(std::chrono::milliseconds limit) { m_stall_limit = limit; }

    /// Watches `stop` in every later wait.
    void set_stop_watch(std::optional<RfbStopWatch> stop) { m_stop = std::move(stop); }

    /// Closes the socket now (also done by the destructor).
    void close();
    [[nodiscard]] bool is_open() const { return m_fd >= 0; }

  private:
    /// Polls for `events` within the deadline and stall limit.
    RfbResult<void> wait_for(short events);
    /// Reads what the socket has into the receive buffer (at least one byte) or fails.
    RfbResult<void> fill_buffer();
    /// Receives at least one byte into `into`, waiting on the socket within the stall limits.
    RfbResult<std::size_t> receive_some(std::span<std::uint8_t> into);

    int m_fd = -1;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::optional<Clock::time_point> m_deadline;
    std::chrono::milliseconds m_stall_limit{30'000};
    std::optional<RfbStopWatch> m_stop;
};

} // namespace remote::rfb
