#pragma once

// UTF-8 encoding and decoding for the whole program. Decoding follows the Unicode
// recommended practice: overlong forms, surrogates and values above U+10FFFF are ill-formed,
// and each maximal ill-formed subpart counts as one unit (one U+FFFD when repairing), so
// every reader of outside text agrees on where characters begin and end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
/// No well-formed sequence is longer than this.
inline constexpr std::size_t kMaxUtf8SequenceBytes = 4;

/// What a lead byte promises: the length of its sequence (0 when the byte cannot start one),
/// the payload bits it carries, and the range the second byte must fall in. The narrowed
/// second-byte ranges are what rule out overlong forms, surrogates and values above U+10FFFF;
/// every later byte is a plain continuation byte 0x80-0xBF.
struct Utf8Lead {
    std::uint8_t length = 0;
    char32_t bits = 0;
    std::uint8_t second_lower = 0x80;
    std::uint8_t second_upper = 0xBF;
};

[[nodiscard]] constexpr Utf8Lead utf8_lead(std::uint8_t byte) {
    if (byte < 0x80) {
        return Utf8Lead{1, byte};
    }
    if (byte < 0xC2) {
        return Utf8Lead{}; // a continuation byte, or the lead of an overlong two-byte form
    }
    if (byte < 0xE0) {
        return Utf8Lead{2, char32_t{byte & 0x1Fu}};
    }
    if (byte < 0xF0) {
        return Utf8Lead{3, char32_t{byte & 0x0Fu}, static_cast<std::uint8_t>(byte == 0xE0 ? 0xA0 : 0x80),
                        static_cast<std::uint8_t>(byte == 0xED ? 0x9F : 0xBF)};
    }
    if (byte < 0xF5) {
        return Utf8Lead{4, char32_t{byte & 0x07u}, static_cast<std::uint8_t>(byte == 0xF0 ? 0x90 : 0x80),
                        static_cast<std::uint8_t>(byte == 0xF4 ? 0x8F : 0xBF)};
    }
    return Utf8Lead{}; // would encode a value above U+10FFFF
}

/// One step of decoding. A well-formed sequence gives its scalar and length; anything else
/// gives U+FFFD, valid = false and the length of the maximal ill-formed subpart (at least 1).
struct Utf8Decoded {
    char32_t scalar = kReplacementCharacter;
    std::size_t length = 1;
    bool valid = false;
};

/// Decodes the sequence starting at `index`. At or past the end it answers an invalid unit of
/// length 1, so loops that step by `length` always advance.
[[nodiscard]] Utf8Decoded decode_utf8(std::string_view text, std::size_t index);

/// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

/// True when `text` is exactly one well-formed scalar value.
[[nodiscard]] bool is_single_scalar(std::string_view text);

/// `text` with each maximal ill-formed subpart replaced by one U+FFFD, so it can be handed to
/// any consumer that requires valid UTF-8.
[[nodiscard]] std::string repair_utf8(std::string_view text);

/// `text` without its control characters (C0, DEL and C1). Peer text that reaches a screen or a
/// log goes through this where it enters, so none of it can move a terminal's cursor, start an
/// escape sequence or break a line. `text` must be valid UTF-8 (repair it first).
[[nodiscard]] std::string without_controls(std::string_view text);

/// One view per decoding unit: a scalar value, or a maximal ill-formed subpart on its own.
[[nodiscard]] std::vector<std::string_view> split_utf8_units(std::string_view text);

/// The start of the unit after the one at `index` (at most text.size()).
[[nodiscard]] std::size_t next_utf8_boundary(std::string_view text, std::size_t index);
/// The start of the unit before `index` (at least 0).
[[nodiscard]] std::size_t previous_utf8_boundary(std::string_view text, std::size_t index);
/// `index` moved back to the start of the unit it falls into (text.size() when past the end).
[[nodiscard]] std::size_t floor_utf8_boundary(std::string_view text, std::size_t index);
/// The byte index of the `count`-th unit (text.size() when there are fewer).
[[nodiscard]] std::size_t utf8_byte_index_of_unit(std::string_view text, std::size_t count);

/// The length of `text` without a character cut off by its end: a tail that is the start of a
/// well-formed sequence but lacks its last bytes is left out; anything else is kept.
[[nodiscard]] std::size_t utf8_complete_length(std::string_view text);

/// Appends the UTF-8 encoding of `c` (at most U+10FFFF; callers pass Unicode scalar values).
inline void append_utf8(std::string& out, char32_t c) {
    const auto code = static_cast<std::uint32_t>(c);
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

} // namespace support
