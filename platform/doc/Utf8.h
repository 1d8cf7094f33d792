#pragma once

// Internal: splitting valid UTF-8 into Unicode scalar values.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pemu_ui::doc {

/// The byte length of the scalar that starts with `lead` (1 for a continuation byte).
std::size_t utf8_sequence_length(unsigned char lead);

/// Splits valid UTF-8 into one string per Unicode scalar value.
std::vector<std::string_view> split_scalars(std::string_view text);

/// True when `text` is exactly one valid Unicode scalar value.
bool is_single_scalar(std::string_view text);

} // namespace pemu_ui::doc
