#pragma once

// The control protocol's requests and answers (see Protocol.md beside this file): one JSON
// object per line in, one per line out.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ui/control/ClientConnection.h"
#include "platform/ui/control/ControlTarget.h"
#include "platform/ui/control/OperationBook.h"
#include "platform/ui/control/ScreenshotWriter.h"

namespace pemu_ui::control {

/// The longest answer line sent; a longer answer is replaced by the error "answer_too_large", so
/// a client never waits in silence and the window never holds more for one answer.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{4} << 20;

/// A screenshot whose answer goes out once its picture is written.
struct PendingScreenshot {
    ScreenshotWriter writer;
    nlohmann::ordered_json id;
};

/// What one request came to: its answer line, or a screenshot to write before the answer.
struct Reply {
    std::string answer; ///< empty while `screenshot` is set
    std::optional<PendingScreenshot> screenshot;
};

/// Answers one request line against the window; typed operations it begins are noted in
/// `operations`, descriptors passed with the line go to the request that takes them and are
/// closed otherwise. Never throws: a line that is not a request gets an error answer with code
/// "invalid_request", an unknown op "unknown_op". UI thread.
[[nodiscard]] Reply answer_request(ControlTarget& target, OperationBook& operations, RequestLine line);

/// The answer of a screenshot once its picture was written, or failed to be.
[[nodiscard]] std::string screenshot_answer(const nlohmann::ordered_json& id,
                                            const support::Result<void>& written);

/// The error answer sent before a client whose line passed the limit is closed.
[[nodiscard]] std::string line_too_long_answer();

} // namespace pemu_ui::control
