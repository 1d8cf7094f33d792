#pragma once

// Numbers on the command line: decimal digits only, no sign, no spaces, within the caller's
// range, so that "-1", " 5" or "12abc" are refused rather than read as something else.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace remote::inspect {

/// A whole number from `min` to `max`, or nothing.
template <class T> std::optional<T> parse_whole_number(std::string_view text, T min, T max) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

/// A number of seconds above zero and at most `max` (fractions allowed), or nothing.
inline std::optional<double> parse_seconds_arg(std::string_view text, double max) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || !(value > 0) || value > max) {
        return std::nullopt;
    }
    return value;
}

} // namespace remote::inspect
