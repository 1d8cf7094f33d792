#pragma once

// How many cells a character takes on the screen, from the Unicode tables of the utf8proc
// library (never the C library's, which lag behind and depend on the locale).

#include <cstdint>

namespace remote::vt {

/// 2 for East Asian wide and full-width characters and emoji shown as emoji, 0 for characters
/// that join the one before them (combining marks, zero-width joiners and format characters),
/// 1 for the rest. Controls are not asked about. Pure; any thread.
[[nodiscard]] int char_width(char32_t c);

/// The widths `char_width` gives every character below U+10000, two bits each (character c in
/// bits 2 × (c % 4) of byte c / 4), for callers that look up many. Built on the first call
/// (thread-safe); lives as long as the program.
[[nodiscard]] const std::uint8_t* plane_widths();

/// `char_width` of a character below U+10000 from `plane_widths()`.
[[nodiscard]] inline int plane_width(const std::uint8_t* widths, char32_t c) {
    return (widths[c / 4] >> (2 * (c % 4))) & 3;
}

} // namespace remote::vt
