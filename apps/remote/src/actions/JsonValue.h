#pragma once

// A strict JSON reader for action payloads. Unlike a map-based document it keeps every
// member of an object in order, duplicates included, so that a decoder can refuse a
// duplicate field instead of silently keeping one of the values. Any thread may call it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/Result.h"

namespace remote::actions {

struct JsonMember;

/// One parsed JSON value. Objects keep their members in document order, duplicates included.
struct JsonValue {
    enum class Type : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;

    /// "null", "a boolean", "an integer", "a floating-point number", "a string", "an array",
    /// "an object": how error messages name the type of a value.
    [[nodiscard]] std::string_view type_description() const;
};

/// One member of an object: its name and its value. A struct of its own rather than a
/// std::pair, because pair's constrained constructors ask whether JsonValue is constructible
/// while JsonValue is still being defined, which clang refuses; a plain member type defined
/// after JsonValue is as complete as `items` is. The names match pair's, so callers read
/// `first` and `second` as before.
struct JsonMember {
    std::string first;
    JsonValue second;
};

/// Objects and arrays nested deeper than this are refused, so neither building nor
/// destroying a value can exhaust the stack. Action payloads nest three levels at most.
inline constexpr std::size_t kMaxJsonDepth = 64;

/// Parses one JSON text (trailing content other than white space is an error). The error is
/// the parser's sentence with its position.
[[nodiscard]] support::Result<JsonValue> parse_json(std::string_view text);

} // namespace remote::actions
