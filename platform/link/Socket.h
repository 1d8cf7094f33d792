#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <netdb.h>
#include <span>
#include <string>
#include <string_view>

#include "platform/link/StopSignal.h"
#include "support/Result.h"
#include "support/UniqueFd.h"

namespace pemu_link::detail {

using Clock = std::chrono::steady_clock;

/// Why a wait on a socket ended without its goal.
enum class IoFailure : std::uint8_t { TimedOut, Stopped, Closed, System };

struct IoError {
    IoFailure kind = IoFailure::System;
    std::string text;
};

/// "HOST:PORT" split into its parts; HOST may be "[v6 address]". Ports 0..65535.
struct HostPort {
    std::string host;
    std::uint16_t port = 0;
};
[[nodiscard]] support::Result<HostPort> parse_host_port(std::string_view text);

/// The text form of a socket's own or peer address, "HOST:PORT" or "[HOST]:PORT".
[[nodiscard]] std::string local_address_of(int fd);
[[nodiscard]] std::string peer_address_of(int fd);

/// A non-blocking listening TCP socket bound to `address`.
[[nodiscard]] support::Result<support::UniqueFd> listen_tcp(std::string_view address);

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

/// getaddrinfo's shape, so tests can stand in a resolver that never answers.
using LookupFunction = int (*)(const char* host, const char* service, const addrinfo* hints, addrinfo** found);

/// The stream addresses of `target`. Numeric hosts are converted at once; a name is looked up on
/// a thread of its own, and the wait ends with Stopped or TimedOut when `stop` is requested or
/// `deadline` passes first, whatever the resolver does.
[[nodiscard]] tl::expected<AddrInfoPtr, IoError> resolve_for_connect(const HostPort& target, const StopSignal& stop,
                                                                     Clock::time_point deadline,
                                                                     LookupFunction lookup = ::getaddrinfo);

/// A non-blocking TCP socket connected to `address`, trying each resolved address in turn
/// until `deadline`. Fails with Stopped when `stop` is requested.
[[nodiscard]] tl::expected<support::UniqueFd, IoError>
connect_tcp(std::string_view address, const StopSignal& stop, Clock::time_point deadline);

/// Waits until `fd` is ready for `events` (POLLIN or POLLOUT), `stop` is requested, `wake_fd`
/// (when not -1) becomes readable, or `deadline` passes. Returns 0 when ready, 1 when woken.
/// `also_stop_fd` (when not -1) is a second stop signal's descriptor, such as a listener's
/// during the handshake of one of its connections.
[[nodiscard]] tl::expected<int, IoError> wait_ready(int fd, short events, const StopSignal& stop, int wake_fd,
                                                    Clock::time_point deadline, int also_stop_fd = -1);

/// Writes all of `bytes` to a non-blocking socket before `deadline`.
[[nodiscard]] tl::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes,
                                                    const StopSignal& stop, Clock::time_point deadline,
                                                    int also_stop_fd = -1);

/// Reads exactly `out.size()` bytes from a non-blocking socket before `deadline`.
[[nodiscard]] tl::expected<void, IoError> read_exact(int fd, std::span<std::uint8_t> out,
                                                     const StopSignal& stop, Clock::time_point deadline,
                                                     int also_stop_fd = -1);

/// Turns on TCP keep-alive with short intervals, so a peer that vanished without closing
/// (power loss, a cut route) ends a quiet session within about a minute.
void enable_keepalive(int fd);

} // namespace pemu_link::detail
