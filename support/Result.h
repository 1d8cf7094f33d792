#pragma once

#include <string>

#include <tl/expected.hpp>

namespace support {

/// A value or an English error sentence. Use only the std::expected subset of the API
/// (has_value, operator*, operator->, error, value_or) so the alias can change in one line.
template <class T>
using Result = tl::expected<T, std::string>;

/// Builds the error side of a Result.
inline tl::unexpected<std::string> fail(std::string message) {
    return tl::unexpected<std::string>(std::move(message));
}

} // namespace support
