#pragma once

#include <optional>
#include <string>
#include <string_view>

// env_text applies is_valid_utf8 from the decoder; callers checking other text reach it here too.
#include "support/Utf8.h"

namespace support {

/// The variable's value when it is set and valid UTF-8; nothing when it is unset or not
/// valid UTF-8 (the two are deliberately the same answer).
std::optional<std::string> env_text(const char* name);

/// The variable's raw bytes when it is set, whatever their encoding (paths, for example).
std::optional<std::string> env_bytes(const char* name);

/// `$XDG_CONFIG_HOME/` + `relative`, or `$HOME/.config/` + `relative` when XDG_CONFIG_HOME is
/// unset, empty or relative; nothing without an absolute HOME either.
std::optional<std::string> user_config_path(std::string_view relative);

} // namespace support
