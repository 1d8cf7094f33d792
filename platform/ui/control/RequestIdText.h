#pragma once

// Request ids of asynchronous operations as the control protocol writes them: 32 lowercase
// hexadecimal digits.

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/TypedOperation.h"

namespace pemu_ui::control {

/// A new id from the system's random source, so ids never repeat across windows or runs.
[[nodiscard]] RequestId fresh_request_id();
[[nodiscard]] std::string request_id_text(const RequestId& id);
/// The id written by `request_id_text` (either case); none for anything else.
[[nodiscard]] std::optional<RequestId> parse_request_id(std::string_view text);

} // namespace pemu_ui::control
