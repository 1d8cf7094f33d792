/*
 * Turns a profile's host, port and user into the endpoints a session dials, using the parsed
 * configuration. `resolve_target` looks up the profile's host for the target. It then splits that
 * host's ProxyJump value into hops, each parsed by `parse_jump` and looked up as its own host.
 * IdentityFile values are expanded token by token. Anything unusable is left out with a note
 * appended after the configuration's own notes, instead of failing the resolution.
 */
#include "ssh/SshTarget.h"

#include <charconv>

#include <fmt/format.h>

#include "ssh/Credentials.h"
#include "support/Env.h"

namespace remote::ssh {

namespace {

constexpr std::uint16_t kDefaultPort = 22;
// The name shown in notes; the file read is built from $HOME.
constexpr const char* kConfigSource = "~/.ssh/config";

std::optional<std::uint16_t> port_number(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits in 1..65535, so "22x", "0", "70000" and an empty text all give
    // nothing.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// HostName may carry %h (the name it was looked up for) and %%.
std::string expand_host_name(std::string_view value, std::string_view alias) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A % followed by any other character, or at the very end, is copied literally, so "a%x"
        // stays "a%x". With alias "box", "n-%h.lan" gives "n-box.lan".
        if (value[i] == '%' && i + 1 < value.size() && (value[i + 1] == 'h' || value[i + 1] == '%')) {
            out += value[i + 1] == 'h' ? std::string(alias) : std::string("%");
            ++i;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The identity files of one endpoint, expanded; one that cannot be expanded is noted.
std::vector<std::string> identity_files(const SshHostConfig& values, const LocalAccount& local,
                                        const std::string& host, const std::string& user,
                                        std::vector<std::string>& notes) {
    std::vector<std::string> out;
    for (const auto& value : values.identity_files) {
        // %h and %r take the endpoint's already resolved host and user, so those are set before
        // this call.
        if (auto path = expand_identity_file(value, local, host, user)) {
            out.push_back(std::move(*path));
        } else {
            notes.push_back(
                fmt::format("{}: IdentityFile {} holds a token other than %d, %u, %h, %r or %%; not used",
                            kConfigSource, value));
        }
    }
    return out;
}

// `port` 0: none chosen, so the configuration's Port, else 22.
SshEndpoint endpoint(const SshConfig& config, std::string_view alias, std::uint16_t port,
                     std::string_view user, const LocalAccount& local, std::vector<std::string>& notes) {
    const SshHostConfig values = config.lookup(alias);
    SshEndpoint out;
    // HostName replaces the alias, with %h expanded to the alias itself.
    out.host = values.host_name ? expand_host_name(*values.host_name, alias) : std::string(alias);
    // A port of 0 means none was chosen, so the configuration's Port applies, else 22.
    out.port = port != 0 ? port : values.port.value_or(kDefaultPort);
    // An empty user counts as none chosen.
    out.user = !user.empty() ? std::string(user) : values.user.value_or(local.user);
    out.identity_files = identity_files(values, local, out.host, out.user, notes);
    return out;
}

std::vector<SshEndpoint> jumps(const SshConfig& config, std::string_view written, const LocalAccount& local,
                               std::vector<std::string>& notes) {
    std::vector<SshEndpoint> out;
    // The value "none" asks for no jump hosts.
    if (written == "none") {
        return out;
    }
    // Hops are counted as commas plus one, so "a,b,c" is 3. A value naming too many hosts is
    // refused whole, before any hop is parsed.
    std::size_t count = 1;
    for (const char c : written) {
        count += c == ',' ? 1 : 0;
    }
    if (count > kMaxJumpHops) {
        notes.push_back(fmt::format("{}: ProxyJump names more than {} hosts; connecting directly",
                                    kConfigSource, kMaxJumpHops));
        return out;
    }
    while (true) {
        const auto comma = written.find(',');
        const auto text = written.substr(0, comma);
        const auto spec = parse_jump(text);
        if (!spec) {
            notes.push_back(
                fmt::format("{}: ProxyJump {} is not of the form [user@]host[:port]; connecting directly",
                            kConfigSource, text));
            // One bad hop drops every hop, including those already resolved, so the session
            // connects directly.
            return {};
        }
        // A hop without a port passes 0, so that host's own Port line, or 22, applies.
        out.push_back(endpoint(config, spec->host, spec->port.value_or(0), spec->user, local, notes));
        if (comma == std::string_view::npos) {
            return out;
        }
        // An empty piece between two commas reaches `parse_jump` as empty text and fails there.
        written = written.substr(comma + 1);
    }
}

} // namespace

std::optional<JumpSpec> parse_jump(std::string_view text) {
    JumpSpec spec;
    // The last @ splits, so "a@b@host" gives the user "a@b".
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
        spec.user = std::string(text.substr(0, at));
        text = text.substr(at + 1);
        if (spec.user.empty()) {
            return std::nullopt;
        }
    }
    std::string_view port;
    // Brackets hold an IPv6 address whose colons are not port separators: "[::1]:2222" gives host
    // "::1" and port 2222.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        spec.host = std::string(text.substr(1, close - 1));
        const auto rest = text.substr(close + 1);
        // After ']' only nothing, or ':' followed by a port, may follow; "[::1]:" and "[::1]x"
        // fail.
        if (!rest.empty() && (rest.front() != ':' || rest.size() == 1)) {
            return std::nullopt;
        }
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        // Without brackets the first colon splits, so an unbracketed "fe80::1" leaves the port
        // ":1", which `port_number` rejects.
        const auto colon = text.find(':');
        spec.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            if (port.empty()) {
                return std::nullopt;
            }
        }
    }
    // Hosts holding a space, tab or slash are refused; "[]" leaves an empty host and fails too.
    if (spec.host.empty() || spec.host.find_first_of(" \t/") != std::string::npos) {
        return std::nullopt;
    }
    if (!port.empty()) {
        spec.port = port_number(port);
        if (!spec.port) {
            return std::nullopt;
        }
    }
    return spec;
}

std::optional<std::string> expand_identity_file(std::string_view value, const LocalAccount& local,
                                                std::string_view host, std::string_view user) {
    std::string out;
    // Only a lone ~ or a leading ~/ is expanded, so with home "/h", "~/.ssh/id" gives
    // "/h/.ssh/id". "~user/..." keeps its ~ as literal text.
    if (value == "~" || value.starts_with("~/")) {
        out = local.home;
        value.remove_prefix(1);
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // A lone % at the end is refused like an unknown token.
        if (i + 1 >= value.size()) {
            return std::nullopt;
        }
        switch (value[++i]) {
        case 'd':
            out += local.home;
            break;
        case 'u':
            out += local.user;
            break;
        case 'h':
            out += host;
            break;
        case 'r':
            out += user;
            break;
        case '%':
            out += '%';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

ResolvedTarget resolve_target(const SshConfig& config, std::string_view profile_host,
                              std::uint16_t profile_port, std::string_view profile_user,
                              const LocalAccount& local) {
    ResolvedTarget out;
    out.notes = config.notes();
    // The form always saves a port, so only one other than the kind's default says the user chose it.
    const std::uint16_t port = profile_port != kDefaultPort ? profile_port : 0;
    out.target = endpoint(config, profile_host, port, profile_user, local, out.notes);
    // The profile's host is looked up again for ConnectTimeout and ProxyJump, which `endpoint`
    // does not return.
    const SshHostConfig values = config.lookup(profile_host);
    out.connect_timeout = values.connect_timeout;
    if (values.proxy_jump) {
        out.jumps = jumps(config, *values.proxy_jump, local, out.notes);
    }
    return out;
}

LocalAccount local_account() {
    // A missing HOME gives an empty home, so ~ and %d expand to empty text.
    return LocalAccount{support::env_bytes("HOME").value_or(""), login_user("")};
}

ResolvedTarget resolve_from_user_config(std::string_view profile_host, std::uint16_t profile_port,
                                        std::string_view profile_user) {
    const LocalAccount local = local_account();
    // With no home no file is read, and an empty configuration is used.
    const SshConfig config =
        local.home.empty() ? SshConfig{} : SshConfig::load(local.home + "/.ssh/config", kConfigSource);
    return resolve_target(config, profile_host, profile_port, profile_user, local);
}

} // namespace remote::ssh
