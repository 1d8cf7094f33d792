#pragma once

// How many cells a character takes on the screen, from the Unicode tables of the utf8proc
// library (never the C library's, which lag behind and depend on the locale).

namespace remote::vt {

/// 2 for East Asian wide and full-width characters and emoji shown as emoji, 0 for characters
/// that join the one before them (combining marks, zero-width joiners and format characters),
/// 1 for the rest. Controls are not asked about. Pure; any thread.
[[nodiscard]] int char_width(char32_t c);

} // namespace remote::vt
