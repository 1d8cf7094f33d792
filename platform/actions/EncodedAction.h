#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace pemu_actions {

/// An action in transit: the kind that names its vocabulary ("remote.action") and its
/// payload, a JSON text that the kind's decoder reads.
struct EncodedAction {
    std::string kind;
    std::string payload;
    friend bool operator==(const EncodedAction&, const EncodedAction&) = default;
};

/// Why an action could not be encoded, decoded, dispatched or applied. `kind` names the
/// action kind concerned (may be empty), `code` is a snake_case reason ("decode_failed",
/// "unavailable", "kind_mismatch", ...) and `message` an English sentence.
struct ActionError {
    std::string kind;
    std::string code;
    std::string message;

    /// "kind: message" (or just the message when there is no kind), for logs.
    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const ActionError&, const ActionError&) = default;
};

template <class T>
using ActionResult = tl::expected<T, ActionError>;

/// Builds the error side of an ActionResult.
inline tl::unexpected<ActionError> action_fail(std::string kind, std::string code,
                                               std::string message) {
    return tl::unexpected<ActionError>(
        ActionError{std::move(kind), std::move(code), std::move(message)});
}

/// Passes `encoded` through when its kind equals `declared_kind`; otherwise refuses it with
/// code "kind_mismatch", so an operation encoder can never emit an action of another kind
/// than the one its ActionSpec declared. An error already in `encoded` is passed through.
ActionResult<EncodedAction> enforce_operation_type(ActionResult<EncodedAction> encoded,
                                                   std::string_view declared_kind);

/// A readable label from an identifier: "UpsertConnection" gives "Upsert connection",
/// "send-text" and "send_text" give "Send text", "TrustSshHostKey" gives "Trust ssh host key";
/// a run of capitals stays one word ("HTTPServer" gives "HTTP server").
std::string humanize_identifier(std::string_view identifier);

} // namespace pemu_actions
