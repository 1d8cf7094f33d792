#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/endpoint/EndpointId.h"
#include "support/Result.h"

namespace remote::host {

/// The address and port the host listens on. `address` is the text given (an IPv4 address, an
/// IPv6 address without brackets, or a name); port 0 lets the system pick.
struct ListenAddress {
    std::string address;
    std::uint16_t port = 0;

    friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

/// What the command line asks for.
struct HostOptions {
    std::string display;                       ///< empty: $DISPLAY
    ListenAddress listen{"0.0.0.0", 47600};    ///< where peers connect
    std::string name;                          ///< empty: the machine's host name
    std::vector<pemu_endpoint::EndpointId> allow; ///< peers to pin in the allow list
    bool help = false;                         ///< print the usage and exit 0
};

/// The usage text, ending in a new line; starts with "usage: ".
[[nodiscard]] std::string host_usage();

/// Reads the arguments after the program name. Each option takes its value as the next word or
/// after '=' ("--listen=127.0.0.1:0"). Fails with one sentence naming the bad argument.
[[nodiscard]] support::Result<HostOptions> parse_host_options(const std::vector<std::string>& args);

/// Reads "ADDRESS:PORT", where an IPv6 address is written in brackets ("[::1]:0").
[[nodiscard]] support::Result<ListenAddress> parse_listen_address(const std::string& text);

} // namespace remote::host
