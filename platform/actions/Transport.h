#pragma once

#include "platform/actions/ActionContext.h"
#include "platform/actions/ActionRegistry.h"
#include "platform/actions/EncodedAction.h"
#include "platform/doc/Document.h"

namespace pemu_actions {

/// Carries a dispatched action to the document it edits.
class Transport {
public:
    virtual ~Transport() = default;
    /// Delivers `action` so that it is applied to the document; returns once it has been.
    virtual ActionResult<void> replicate(const EncodedAction& action,
                                         const ActionContext& context) = 0;
};

/// The transport of a single process: `replicate` decodes the action with the registry,
/// applies it to the local document and commits the change (which a persisted document
/// stores). The action applies whole or not at all: a decode or apply failure leaves the
/// document as it was. Local edits pending before the call are committed first as their own
/// change.
/// Not thread-safe: the document's thread.
class LocalTransport final : public Transport {
public:
    LocalTransport(const ActionRegistry& registry, pemu_ui::doc::Document& document);
    ActionResult<void> replicate(const EncodedAction& action,
                                 const ActionContext& context) override;

private:
    const ActionRegistry& m_registry;
    pemu_ui::doc::Document& m_document;
};

/// Sends `action` through `transport` with `context`. Refuses an empty kind ("invalid_kind").
ActionResult<void> dispatch_by_with_context(Transport& transport, const EncodedAction& action,
                                            const ActionContext& context);
/// The same with an empty context.
ActionResult<void> dispatch_by(Transport& transport, const EncodedAction& action);

} // namespace pemu_actions
