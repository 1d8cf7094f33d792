#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/actions/EncodedAction.h"
#include "platform/doc/Document.h"
#include "support/Result.h"

namespace pemu_actions {

/// An action read back from its payload, ready to apply itself to the document.
class DecodedAction {
public:
    virtual ~DecodedAction() = default;
    /// A short readable form for logs and the journal.
    [[nodiscard]] virtual std::string debug_text() const = 0;
    /// Applies the action to `document` (without committing: the caller commits).
    virtual support::Result<void> apply(pemu_ui::doc::Document& document) const = 0;
    /// The action that would undo this one, when the vocabulary offers it. None by default.
    [[nodiscard]] virtual std::optional<EncodedAction> inverse() const { return std::nullopt; }
};

/// Reads a payload of one kind. On failure it returns an ActionError naming the kind (code
/// "decode_failed") with the reader's message.
using ActionDecoder =
    std::function<ActionResult<std::unique_ptr<DecodedAction>>(std::string_view payload)>;

/// The decoders of the document-action kinds the application registered. Filled once at
/// start-up on the UI thread, read on it afterwards.
class ActionRegistry {
public:
    /// Registers the decoder of `kind`. Fails ("duplicate_kind") when the kind already has
    /// one, or ("invalid_kind") when the kind is empty or the decoder empty; the registry is
    /// then unchanged.
    ActionResult<void> register_decoder(std::string kind, ActionDecoder decoder);

    [[nodiscard]] bool contains(std::string_view kind) const;
    /// The registered kinds in ascending order.
    [[nodiscard]] std::vector<std::string> kinds() const;

    /// Decodes `action` with its kind's decoder. Fails with "unknown_kind" when no decoder is
    /// registered, or with the decoder's error.
    [[nodiscard]] ActionResult<std::unique_ptr<DecodedAction>> decode(
        const EncodedAction& action) const;

private:
    std::map<std::string, ActionDecoder, std::less<>> m_decoders;
};

} // namespace pemu_actions
