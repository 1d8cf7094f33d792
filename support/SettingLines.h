#pragma once

// Line-based settings files (the device address file, network.conf): one entry per line,
// blank lines and lines starting with '#' ignored, and a bad line named once and skipped so the
// rest of the file still counts.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support {

/// `text` without the spaces, tabs and carriage returns around it.
[[nodiscard]] inline std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

/// True when `text` holds a C0 control character or DEL.
[[nodiscard]] inline bool has_control_characters(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

/// Calls `visit(line, problem)` for each trimmed line of `text` that is neither blank nor a
/// comment. `problem(why)` adds "PATH:N: why; line skipped" to `problems`, N counting from 1.
template <class Visit>
void for_each_setting_line(std::string_view text, const std::string& path, std::vector<std::string>& problems,
                           Visit&& visit) {
    std::size_t number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim_blanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto problem = [&](const std::string& why) {
            problems.push_back(path + ":" + std::to_string(number) + ": " + why + "; line skipped");
        };
        visit(line, problem);
    }
}

} // namespace support
