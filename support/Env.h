#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

/// The variable's value when it is set and valid UTF-8; nothing when it is unset or not
/// valid UTF-8 (the two are deliberately the same answer).
std::optional<std::string> env_text(const char* name);

/// The variable's raw bytes when it is set, whatever their encoding (paths, for example).
std::optional<std::string> env_bytes(const char* name);

/// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

} // namespace support
