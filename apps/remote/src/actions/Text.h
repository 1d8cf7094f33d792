#pragma once

// Text helpers shared by profile validation and the connection list order. Pure functions;
// any thread may call them.

#include <string>
#include <string_view>

namespace remote::actions {

/// `text` without leading and trailing white space (ASCII and the Unicode White_Space
/// characters), the same rule the endpoint-id parser uses.
std::string_view trim_text(std::string_view text);

/// `text` with every character mapped to its Unicode lower case (simple case mapping).
/// Bytes that are not valid UTF-8 are copied unchanged.
std::string lower_text(std::string_view text);

} // namespace remote::actions
