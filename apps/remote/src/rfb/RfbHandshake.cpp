/*
 * Runs the client side of the RFB opening exchange over a reader and a writer, one step after
 * another. It reads and parses the server's 12-byte version and answers with the version it chose.
 * It then negotiates security, sends ClientInit, reads ServerInit, and finally sends
 * SetPixelFormat and SetEncodings. Each step returns at its first error, so nothing more is sent
 * after a failed step, and the chosen version decides how security types are offered and whether a
 * SecurityResult follows security None. connect_and_handshake opens the connection and wraps the
 * password hook so the handshake deadline restarts once the hook answers; it clears the deadline
 * after success.
 */
#include "rfb/RfbHandshake.h"

#include <fmt/format.h>
#include <vector>

#include "rfb/RfbClientMessages.h"
#include "rfb/RfbFramebuffer.h"
#include "rfb/RfbPixelFormat.h"
#include "rfb/RfbText.h"
#include "rfb/VncAuth.h"
#include "support/Env.h"

namespace remote::rfb {

namespace {

// The one message every version-parsing failure reports, whichever part of the 12 bytes was wrong.
constexpr const char* kBadVersion = "bad ProtocolVersion";

/// The length of one white-space character ending `text`, or 0 (Unicode White_Space).
std::size_t trailing_space_length(std::string_view text) {
    // Multi-byte UTF-8 encodings, tried by suffix once the single-byte cases fail; the first entry
    // that ends the text gives its byte length, so the caller strips one whole character at a
    // time.
    constexpr std::string_view kWide[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    if (text.empty()) {
        return 0;
    }
    const char last = text.back();
    // Space and the control characters tab through carriage return, line feed included, are one
    // byte each.
    if (last == ' ' || (last >= '\t' && last <= '\r')) {
        return 1;
    }
    for (std::string_view wide : kWide) {
        if (text.ends_with(wide)) {
            return wide.size();
        }
    }
    return 0;
}

/// A decimal number 0 to 255 with an optional leading "+", nothing else.
std::optional<unsigned> parse_small_number(std::string_view text) {
    // One leading '+' is dropped before the digits are checked; a lone "+" leaves nothing and
    // fails, as does an empty field.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps the value from passing 255, so a long run of digits
        // cannot overflow: "0256" fails at its last digit, while "007" gives 7.
        if (value > 255) {
            return std::nullopt;
        }
    }
    return value;
}

template <std::size_t N> RfbResult<void> send(RfbWriter& out, const std::array<std::uint8_t, N>& bytes) {
    return out.write_all(bytes);
}

// Reads the four-byte SecurityResult, where 0 means accepted; any other value is a refusal, and a
// reason string is read when the server sends one.
RfbResult<void> read_security_result(RfbReader& in, const RfbPasswordHooks* hooks = nullptr) {
    auto result = read_u32(in);
    if (!result) {
        return rfb_fail(result.error());
    }
    if (*result == 0) {
        return {};
    }
    // Servers of versions 3.3 and 3.7 send no reason and close the connection.
    auto reason = read_reason_string(in);
    // The refused hook hears the reason, or an empty string when none could be read, before the
    // handshake fails; only run_security's VNC Authentication path passes hooks.
    if (hooks != nullptr && hooks->refused) {
        hooks->refused(reason ? *reason : std::string());
    }
    if (!reason) {
        return protocol_fail("authentication failed");
    }
    return protocol_fail(std::move(*reason));
}

RfbResult<std::uint8_t> negotiate_type(RfbReader& in, RfbWriter& out, RfbVersion version) {
    // Version 3.3 has no list: the server alone picks a type and sends it as four bytes, of which
    // only the low byte is kept and later compared with the known types.
    if (version == RfbVersion::V3_3) {
        auto type = read_u32(in);
        if (!type) {
            return rfb_fail(type.error());
        }
        return static_cast<std::uint8_t>(*type & 0xff);
    }
    auto count = read_u8(in);
    if (!count) {
        return rfb_fail(count.error());
    }
    // An empty list means the server refuses the connection and sends a reason string, which
    // becomes the error.
    if (*count == 0) {
        auto reason = read_reason_string(in);
        if (!reason) {
            return rfb_fail(reason.error());
        }
        return protocol_fail(std::move(*reason));
    }
    // The count is one byte, so 255 entries always fit; only the first `count` are read and
    // searched.
    std::array<std::uint8_t, 255> offered{};
    if (auto r = in.read_exact({offered.data(), *count}); !r) {
        return rfb_fail(r.error());
    }
    const std::span<const std::uint8_t> types{offered.data(), *count};
    std::uint8_t chosen = 0;
    // None is preferred because it is tried first and a later match is skipped once `chosen` is
    // set; neither wanted type is 0, so 0 marks that nothing matched.
    for (const auto wanted : {RfbSecurityType::None, RfbSecurityType::VncAuthentication}) {
        if (chosen == 0 &&
            std::find(types.begin(), types.end(), static_cast<std::uint8_t>(wanted)) != types.end()) {
            chosen = static_cast<std::uint8_t>(wanted);
        }
    }
    if (chosen == 0) {
        return protocol_fail("no supported VNC security type");
    }
    // The chosen type goes back to the server as one byte.
    if (auto r = out.write_all(std::span<const std::uint8_t>{&chosen, 1}); !r) {
        return rfb_fail(r.error());
    }
    return chosen;
}

RfbResult<void> run_security(RfbReader& in, RfbWriter& out, RfbVersion version,
                             const RfbPasswordHooks& hooks) {
    auto type = negotiate_type(in, out, version);
    if (!type) {
        return rfb_fail(type.error());
    }
    // With security None, only version 3.8 sends a SecurityResult; 3.3 and 3.7 go straight on to
    // ClientInit.
    if (*type == static_cast<std::uint8_t>(RfbSecurityType::None)) {
        return version == RfbVersion::V3_8 ? read_security_result(in) : RfbResult<void>{};
    }
    // Any other value, such as a type a 3.3 server picked on its own, ends the handshake.
    if (*type != static_cast<std::uint8_t>(RfbSecurityType::VncAuthentication)) {
        return protocol_fail(fmt::format("unhandled security type {}", *type));
    }
    std::array<std::uint8_t, 16> challenge{};
    if (auto r = in.read_exact(challenge); !r) {
        return r;
    }
    // The password is asked for only after the challenge has arrived; an error from the hook ends
    // the handshake.
    auto password = hooks.password ? hooks.password() : RfbResult<credentials::SecretText>{};
    if (!password) {
        return rfb_fail(password.error());
    }
    auto response = vnc_auth_response(challenge, password->view());
    // The password and then the response are wiped once no longer needed, the response even when
    // sending it failed.
    password->wipe();
    auto sent = send(out, response);
    ::explicit_bzero(response.data(), response.size());
    if (!sent) {
        return sent;
    }
    return read_security_result(in, &hooks);
}

RfbResult<RfbServerInit> run_initialisation(RfbReader& in, RfbWriter& out) {
    // The single ClientInit byte; 1 asks the server to let other clients stay connected.
    const std::array<std::uint8_t, 1> client_init{1}; // shared: other clients stay connected
    if (auto r = send(out, client_init); !r) {
        return rfb_fail(r.error());
    }
    // ServerInit's fixed part: width and height in the first four bytes and the name length in the
    // last four; the pixel format between them is not used here, since the client sets its own
    // afterwards.
    std::array<std::uint8_t, 24> fixed{};
    if (auto r = in.read_exact(fixed); !r) {
        return rfb_fail(r.error());
    }
    RfbServerInit init{load_u16(fixed.data()), load_u16(fixed.data() + 2), {}};
    const std::uint32_t name_length = load_u32(fixed.data() + 20);
    // Both limits are checked before the name is read, so an oversized announced length fails
    // before any string is allocated.
    if (name_length > kMaxServerNameBytes) {
        return protocol_fail("RFB server name exceeds the 16 KiB limit");
    }
    // The area is computed in 64 bits: 4096 by 4096 equals kMaxPixels and passes, 4097 by 4096
    // fails, and a zero width or height fails too.
    const std::uint64_t area = std::uint64_t{init.width} * init.height;
    if (area == 0 || area > RfbFramebuffer::kMaxPixels) {
        return protocol_fail("RFB framebuffer dimensions exceed the 16 megapixel limit");
    }
    std::string name(name_length, '\0');
    if (auto r = in.read_exact({reinterpret_cast<std::uint8_t*>(name.data()), name.size()}); !r) {
        return rfb_fail(r.error());
    }
    // The raw name bytes pass through clean_desktop_name before the result carries them.
    init.name = clean_desktop_name(name);
    return init;
}

} // namespace

// Example: "RFB 003.008\n" loses "RFB ", then its trailing line feed, and splits at the dot into
// "003" and "008", giving 3 and 8; bytes that are not valid UTF-8 fail first, so stripping works
// on whole characters.
RfbResult<RfbVersionNumbers> parse_protocol_version(std::span<const std::uint8_t, 12> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!support::is_valid_utf8(text) || !text.starts_with("RFB ")) {
        return protocol_fail(kBadVersion);
    }
    text.remove_prefix(4);
    // Strips one trailing white-space character per pass until none is left, so any mix of line
    // feeds, spaces and wide spaces at the end is ignored.
    while (const std::size_t n = trailing_space_length(text)) {
        text.remove_suffix(n);
    }
    // Only the first dot splits; a later dot lands in the minor part and fails there as a
    // non-digit.
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
        return protocol_fail(kBadVersion);
    }
    const auto major = parse_small_number(text.substr(0, dot));
    const auto minor = parse_small_number(text.substr(dot + 1));
    if (!major || !minor) {
        return protocol_fail(kBadVersion);
    }
    return RfbVersionNumbers{*major, *minor};
}

// A major above 3 gets 3.8; below 3, or 3 with a minor under 7, gets 3.3; 3.7 gets 3.7, and a
// higher minor such as 3.9 gets 3.8.
RfbVersion choose_version(const RfbVersionNumbers& server) {
    if (server.major > 3) {
        return RfbVersion::V3_8;
    }
    if (server.major < 3 || server.minor < 7) {
        return RfbVersion::V3_3;
    }
    return server.minor == 7 ? RfbVersion::V3_7 : RfbVersion::V3_8;
}

std::array<std::uint8_t, 12> encode_protocol_version(RfbVersion version) {
    // The enum's value is the minor number, so V3_7 gives "RFB 003.007\n", exactly 12 characters
    // filling the array.
    const std::string text = fmt::format("RFB 003.{:03}\n", static_cast<unsigned>(version));
    std::array<std::uint8_t, 12> out{};
    std::copy(text.begin(), text.end(), out.begin());
    return out;
}

RfbPasswordHooks fixed_password(const std::optional<std::string>& password) {
    RfbPasswordHooks hooks;
    // The lambda holds its own copy of the optional, and each call makes a new SecretText, so
    // wiping one answer leaves later calls unaffected.
    hooks.password = [password]() -> RfbResult<credentials::SecretText> {
        return credentials::SecretText::copy_of(password.value_or(std::string{}));
    };
    return hooks;
}

RfbResult<RfbServerInit> run_handshake(RfbReader& in, RfbWriter& out, std::string_view password,
                                       const RfbPictureLevels& levels) {
    return run_handshake(in, out, fixed_password(std::string(password)), levels);
}

// The pixel format and encodings go out together in a single write, only after ServerInit has been
// read.
RfbResult<RfbServerInit> run_handshake(RfbReader& in, RfbWriter& out, const RfbPasswordHooks& password,
                                       const RfbPictureLevels& levels) {
    std::array<std::uint8_t, 12> server_version{};
    if (auto r = in.read_exact(server_version); !r) {
        return rfb_fail(r.error());
    }
    auto numbers = parse_protocol_version(server_version);
    if (!numbers) {
        return rfb_fail(numbers.error());
    }
    const RfbVersion version = choose_version(*numbers);
    if (auto r = send(out, encode_protocol_version(version)); !r) {
        return rfb_fail(r.error());
    }
    if (auto r = run_security(in, out, version, password); !r) {
        return rfb_fail(r.error());
    }
    auto init = run_initialisation(in, out);
    if (!init) {
        return init;
    }
    const auto pixel_format = encode_set_pixel_format(kClientPixelFormat);
    std::vector<std::uint8_t> setup(pixel_format.begin(), pixel_format.end());
    const auto encodings = encode_set_encodings(client_encodings(levels));
    setup.insert(setup.end(), encodings.begin(), encodings.end());
    if (auto r = out.write_all(setup); !r) {
        return rfb_fail(r.error());
    }
    return init;
}

RfbResult<RfbHandshakeResult> connect_and_handshake(const std::string& host, std::uint16_t port,
                                                    const std::optional<std::string>& password,
                                                    const RfbDeadlines& deadlines,
                                                    std::optional<RfbStopWatch> stop,
                                                    const RfbPictureLevels& levels) {
    return connect_and_handshake(host, port, fixed_password(password), deadlines, std::move(stop), levels);
}

RfbResult<RfbHandshakeResult> connect_and_handshake(const std::string& host, std::uint16_t port,
                                                    const RfbPasswordHooks& password,
                                                    const RfbDeadlines& deadlines,
                                                    std::optional<RfbStopWatch> stop,
                                                    const RfbPictureLevels& levels) {
    // The connect deadline covers only connecting; the handshake then gets its own deadline
    // counted from now.
    auto connection = RfbConnection::connect(host, port, deadlines.connect, std::move(stop));
    if (!connection) {
        return rfb_fail(connection.error());
    }
    connection->set_deadline(RfbConnection::Clock::now() + deadlines.handshake);
    // A person may take longer to type the password than the server takes to answer, so the
    // handshake's time starts again once the password is there.
    RfbPasswordHooks timed = password;
    // Capturing by reference holds because the hook is called only inside run_handshake below,
    // before these locals end; the refused hook is copied from `password` unchanged.
    timed.password = [&]() -> RfbResult<credentials::SecretText> {
        auto answer = password.password ? password.password() : RfbResult<credentials::SecretText>{};
        connection->set_deadline(RfbConnection::Clock::now() + deadlines.handshake);
        return answer;
    };
    auto init = run_handshake(*connection, *connection, timed, levels);
    if (!init) {
        return rfb_fail(init.error());
    }
    // The deadline is cleared only after success, so the returned connection waits without a time
    // limit.
    connection->set_deadline(std::nullopt);
    return RfbHandshakeResult{std::move(*connection), *init};
}

} // namespace remote::rfb
