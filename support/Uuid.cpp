/*
 * Creates, parses and prints 128-bit UUIDs. new_v4 fills sixteen bytes from fill_random and then
 * sets the version and variant bits. parse strips an optional URN prefix or braces, chooses the
 * hyphenated or plain digit layout by length, and hands the digits to parse_hex_digits, which
 * packs two hex digits per byte, high nibble first. to_string writes the bytes back as lowercase
 * hex, with a hyphen before bytes 4, 6, 8 and 10.
 */
#include "support/Uuid.h"

#include "support/Hex.h"
#include "support/Random.h"

namespace support {

namespace {

// Only `text` is folded to lowercase, so `prefix` must already be lowercase, as "urn:uuid:" is.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::optional<Uuid> parse_hex_digits(std::string_view text, bool hyphenated) {
    static constexpr std::size_t kHyphenAt[] = {8, 13, 18, 23};
    Uuid::Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In the hyphenated layout, positions 8, 13, 18 and 23 of the 36 characters must be '-'. A
        // hyphen anywhere else fails as a bad hex digit.
        if (hyphenated && (i == kHyphenAt[0] || i == kHyphenAt[1] || i == kHyphenAt[2] || i == kHyphenAt[3])) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        int v = support::hex_digit_value(text[i]);
        // The nibble >= 32 test stops a 33rd digit before it would write past the sixteen bytes.
        if (v < 0 || nibble >= 32) {
            return std::nullopt;
        }
        // For the digits "ab", nibble 0 stores 0xa0 in bytes[0] and nibble 1 ORs in 0x0b, which
        // gives 0xab.
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
        ++nibble;
    }
    if (nibble != 32) {
        return std::nullopt;
    }
    return Uuid(bytes);
}

} // namespace

Uuid Uuid::new_v4() {
    Bytes bytes{};
    fill_random(bytes.data(), bytes.size());
    // Byte 6 gets high nibble 4, which is what version() reads. Byte 8 gets top bits 10, the RFC
    // 4122 variant.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (starts_with_ignoring_case(text, "urn:uuid:")) {
        text.remove_prefix(9);
        return text.size() == 36 ? parse_hex_digits(text, true) : std::nullopt;
    }
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        return parse_hex_digits(text.substr(1, 36), true);
    }
    if (text.size() == 36) {
        return parse_hex_digits(text, true);
    }
    if (text.size() == 32) {
        return parse_hex_digits(text, false);
    }
    return std::nullopt;
}

std::string Uuid::to_string() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(kDigits[m_bytes[i] >> 4]);
        out.push_back(kDigits[m_bytes[i] & 0x0F]);
    }
    return out;
}

} // namespace support
