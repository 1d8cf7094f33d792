#pragma once

// What pasting text into the terminal sends to the remote program.

#include <string>
#include <string_view>

namespace remote::vt {

/// Marks the program asked for with mode 2004 around pasted text, so that it can tell a paste
/// from typing.
inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";

/// The bytes that paste `text`:
/// - malformed UTF-8 is repaired;
/// - every end mark inside the text is removed (again until none is left, so that the pieces
///   of a removed one cannot form a new one): pasted text can never end the paste early and
///   have the rest run as typed keys;
/// - control characters other than tab, line feed and carriage return are removed, so that a
///   pasted escape sequence cannot act as keys (xterm drops them too);
/// - a line break (CR LF or LF) becomes CR, the Enter key, as terminals paste;
/// - with `bracketed`, the text is wrapped in `kPasteStart` and `kPasteEnd`.
/// Empty text sends nothing, bracketed or not. Pure; any thread.
[[nodiscard]] std::string paste_bytes(std::string_view text, bool bracketed);

} // namespace remote::vt
