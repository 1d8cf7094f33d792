/*
 * Reads environment variables as raw bytes or as validated UTF-8 text, and builds the user's
 * configuration path from XDG_CONFIG_HOME or HOME.
 */
#include "support/Env.h"

#include <cstdlib>

namespace support {

std::optional<std::string> env_bytes(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> user_config_path(std::string_view relative) {
    // Only an absolute value counts: XDG_CONFIG_HOME=/c with "app/x" gives "/c/app/x".
    if (auto config = env_bytes("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/') {
        return *config + "/" + std::string(relative);
    }
    // HOME=/h gives "/h/.config/app/x"; an empty or relative HOME gives nothing.
    if (auto home = env_bytes("HOME"); home && !home->empty() && home->front() == '/') {
        return *home + "/.config/" + std::string(relative);
    }
    return std::nullopt;
}

std::optional<std::string> env_text(const char* name) {
    auto value = env_bytes(name);
    if (!value || !is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace support
