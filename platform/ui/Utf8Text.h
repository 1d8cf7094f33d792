#pragma once

// UTF-8 helpers for text that arrives from outside (the clipboard, the input method, the
// window system): checking, repairing and stepping over whole Unicode scalar values.

#include <cstddef>
#include <string>
#include <string_view>

namespace pemu_ui::utf8 {

/// The scalar value starting at `index` and its length in bytes; a malformed or truncated
/// sequence (overlong forms, surrogates, values past U+10FFFF) reads as one byte with value
/// U+FFFD.
struct Decoded {
    char32_t scalar = 0;
    std::size_t length = 1;
    bool valid = false;
};
[[nodiscard]] Decoded decode(std::string_view text, std::size_t index);

/// `text` with every malformed byte replaced by U+FFFD, so it can be handed to any consumer
/// that requires valid UTF-8.
[[nodiscard]] std::string repaired(std::string_view text);

/// The start of the scalar value after the one at `index` (at most text.size()).
[[nodiscard]] std::size_t next_boundary(std::string_view text, std::size_t index);
/// The start of the scalar value before `index` (at least 0).
[[nodiscard]] std::size_t previous_boundary(std::string_view text, std::size_t index);
/// `index` moved back to the start of the scalar value it falls into.
[[nodiscard]] std::size_t floor_boundary(std::string_view text, std::size_t index);

/// The byte index of the `count`-th scalar value (text.size() when there are fewer).
[[nodiscard]] std::size_t byte_index_of_scalar(std::string_view text, std::size_t count);

} // namespace pemu_ui::utf8
