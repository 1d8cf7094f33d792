/*
 * Formats action errors for logs and checks that an encoder's output carries the kind its spec
 * declared.
 */
#include "platform/actions/EncodedAction.h"

#include <fmt/format.h>

namespace pemu_actions {

std::string ActionError::to_string() const {
    return kind.empty() ? message : fmt::format("{}: {}", kind, message);
}

ActionResult<EncodedAction> enforce_operation_type(ActionResult<EncodedAction> encoded,
                                                   std::string_view declared_kind) {
    if (!encoded) {
        return encoded;
    }
    // Exact, case-sensitive comparison; an encoder emitting "remote.other" for declared
    // "remote.action" fails with kind "remote.action" and code "kind_mismatch".
    if (encoded->kind != declared_kind) {
        return action_fail(std::string(declared_kind), "kind_mismatch",
                           fmt::format("the action's kind \"{}\" differs from its declared kind "
                                       "\"{}\"",
                                       encoded->kind, declared_kind));
    }
    return encoded;
}

} // namespace pemu_actions
