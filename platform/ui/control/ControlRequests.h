#pragma once

// The control protocol's requests and answers (see Protocol.md beside this file): one JSON
// object per line in, one per line out.

#include <string>
#include <string_view>

#include "platform/ui/control/ControlTarget.h"

namespace pemu_ui::control {

/// Answers one request line against the window. Never throws: a line that is not a request
/// gets an error answer with code "invalid_request", an unknown op "unknown_op". UI thread.
[[nodiscard]] std::string answer_request(ControlTarget& target, std::string_view line);

/// The error answer sent before a client whose line passed the limit is closed.
[[nodiscard]] std::string line_too_long_answer();

} // namespace pemu_ui::control
