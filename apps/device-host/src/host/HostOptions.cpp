/*
 * Parses the host's command line into HostOptions. parse_host_options splits each word into a name
 * and a value, taken after "=" or from the next word, and apply_option checks the value and stores
 * it. parse_listen_address and parse_port turn ADDRESS:PORT into a ListenAddress. Each parser
 * stops at the first error and returns it as a message. A repeated option overwrites the earlier
 * one, except --allow, which adds one id each time.
 */
#include "host/HostOptions.h"

#include <charconv>
#include <string_view>

#include "support/SettingLines.h"
#include "support/Utf8.h"

namespace remote::host {

namespace {

/// A display or peer name longer than this is certainly a mistake (a DNS label holds 63 bytes).
constexpr std::size_t kMaxNameBytes = 63;
/// X display names are short ("host:12.0"); this bounds what is handed to Xlib.
constexpr std::size_t kMaxDisplayBytes = 255;

using support::has_control_characters;

support::Result<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // The size limit of five rejects long digit strings; from_chars refuses signs and spaces, and
    // the value check catches "65536" to "99999". Leading zeros pass ("08080" is 8080), and 0 is
    // accepted.
    if (text.empty() || text.size() > 5 || error != std::errc() || ptr != end || value > 65535) {
        return support::fail("the port must be a number from 0 to 65535");
    }
    return static_cast<std::uint16_t>(value);
}

support::Result<void> apply_option(HostOptions& options, std::string_view name, const std::string& value) {
    if (name == "--display") {
        // Empty, overlong names and names with control characters are refused before anything
        // reaches Xlib.
        if (value.empty() || value.size() > kMaxDisplayBytes || has_control_characters(value)) {
            return support::fail("--display needs an X display name such as :0");
        }
        options.display = value;
    } else if (name == "--listen") {
        auto listen = parse_listen_address(value);
        if (!listen) {
            return support::fail("--listen " + value + ": " + listen.error());
        }
        options.listen = *listen;
    } else if (name == "--name") {
        // The value must be non-empty, at most 63 bytes, valid UTF-8 and free of control
        // characters.
        if (value.empty() || value.size() > kMaxNameBytes || !support::is_valid_utf8(value) ||
            has_control_characters(value)) {
            return support::fail("--name needs 1 to 63 bytes of printable UTF-8 text");
        }
        options.name = value;
    } else if (name == "--allow") {
        auto id = pemu_endpoint::EndpointId::parse(value);
        if (!id) {
            return support::fail("--allow needs an endpoint id: " + id.error());
        }
        options.allow.push_back(*id);
    } else {
        return support::fail("unknown option " + std::string(name));
    }
    return {};
}

} // namespace

std::string host_usage() {
    return "usage: remote-device-host [--display :N] [--listen ADDRESS:PORT] [--name NAME] "
           "[--allow ENDPOINT_ID]...\n"
           "Shares an X display with one Remote peer at a time. Prints\n"
           "\"endpoint ID listening ADDRESS:PORT\" once it accepts connections.\n"
           "  --display :N           the X display to share (default: $DISPLAY)\n"
           "  --listen ADDRESS:PORT  where to accept peers (default: 0.0.0.0:47600; port 0 picks one)\n"
           "  --name NAME            the name this host announces (default: the host name)\n"
           "  --allow ENDPOINT_ID    pin a peer in the allow list; may be repeated\n";
}

support::Result<ListenAddress> parse_listen_address(const std::string& text) {
    const std::string_view view(text);
    // The last colon splits: "[::1]:47600" gives "[::1]" and then "::1" with port 47600, while
    // "::1:80" is refused because the address part still holds colons.
    const auto colon = view.rfind(':');
    if (colon == std::string_view::npos) {
        return support::fail("expected ADDRESS:PORT");
    }
    std::string_view address = view.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string_view::npos) {
        return support::fail("write an IPv6 address in brackets, as [::1]:PORT");
    }
    // Brackets or spaces left after unwrapping are refused, and so is an empty address, as in
    // "[]:80" or ":80".
    if (address.empty() || address.size() > kMaxDisplayBytes || has_control_characters(address) ||
        address.find_first_of("[] ") != std::string_view::npos) {
        return support::fail("the address is empty or not an address");
    }
    auto port = parse_port(view.substr(colon + 1));
    if (!port) {
        return support::fail(port.error());
    }
    return ListenAddress{std::string(address), *port};
}

support::Result<HostOptions> parse_host_options(const std::vector<std::string>& args) {
    HostOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Help does not stop parsing, so a later bad argument still returns an error.
        if (word == "--help" || word == "-h") {
            options.help = true;
            continue;
        }
        if (!word.starts_with("--")) {
            return support::fail("unexpected argument " + word);
        }
        const auto equals = word.find('=');
        std::string name = word.substr(0, equals);
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (name == "--display" || name == "--listen" || name == "--name" || name == "--allow") {
            if (i + 1 >= args.size()) {
                return support::fail(name + " needs a value");
            }
            // The next word is taken whatever it looks like, so "--name --allow" sets the name to
            // "--allow".
            value = args[++i];
        }
        if (auto applied = apply_option(options, name, value); !applied) {
            return support::fail(applied.error());
        }
    }
    return options;
}

} // namespace remote::host
