#include "platform/endpoint/EndpointId.h"

#include <cstdlib>

#include <sodium.h>

#include "support/Hex.h"

namespace pemu_endpoint {

namespace {

constexpr std::size_t kHexLength = 64;

// libsodium must be initialised once before use; a function-local static makes the first
// call thread-safe. Failure means the library cannot work at all, so there is nothing to
// fall back to.
void ensure_sodium() {
    static const bool ready = [] { return sodium_init() >= 0; }();
    if (!ready) {
        std::abort();
    }
}

// Unicode White_Space characters outside ASCII, in their UTF-8 form.
constexpr std::string_view kUnicodeSpaces[] = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t leading_space(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (is_ascii_space(text.front())) {
        return 1;
    }
    for (auto space : kUnicodeSpaces) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t trailing_space(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (is_ascii_space(text.back())) {
        return 1;
    }
    for (auto space : kUnicodeSpaces) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

} // namespace

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t n = leading_space(text)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = trailing_space(text)) {
        text.remove_suffix(n);
    }
    return text;
}

support::Result<EndpointId> EndpointId::parse(std::string_view text) {
    text = trim_white_space(text);
    if (text.size() != kHexLength) {
        return support::fail("endpoint id must be 64 hexadecimal digits");
    }
    Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = support::hex_digit_value(text[2 * i]);
        const int low = support::hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return support::fail("endpoint id must be 64 hexadecimal digits");
        }
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    ensure_sodium();
    // Checks canonical encoding, that the point is on the curve, and that it is not of small
    // order: a key derived from any secret seed always passes, so a failure means the text
    // cannot name a real device.
    if (crypto_core_ed25519_is_valid_point(bytes.data()) != 1) {
        return support::fail("endpoint id is not a valid Ed25519 public key");
    }
    return EndpointId(bytes);
}

EndpointId EndpointId::from_secret_seed(const Bytes& seed) {
    ensure_sodium();
    Bytes public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    sodium_memzero(secret_key.data(), secret_key.size());
    return EndpointId(public_key);
}

std::string EndpointId::to_string() const {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(kHexLength);
    for (auto b : m_bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0f]);
    }
    return text;
}

std::string EndpointId::to_grouped_string() const {
    constexpr std::size_t kGroupDigits = 4;
    const std::string digits = to_string();
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / kGroupDigits);
    for (std::size_t i = 0; i < digits.size(); i += kGroupDigits) {
        if (i != 0) {
            grouped.push_back(' ');
        }
        grouped.append(digits, i, kGroupDigits);
    }
    return grouped;
}

} // namespace pemu_endpoint
