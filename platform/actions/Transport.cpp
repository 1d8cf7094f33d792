#include "platform/actions/Transport.h"

namespace pemu_actions {

LocalTransport::LocalTransport(const ActionRegistry& registry, pemu_ui::doc::Document& document)
    : m_registry(registry), m_document(document) {}

ActionResult<void> LocalTransport::replicate(const EncodedAction& action,
                                             const ActionContext& /*context*/) {
    auto decoded = m_registry.decode(action);
    if (!decoded) {
        return tl::unexpected(decoded.error());
    }
    // Edits made outside any action are committed on their own, so that a failing action
    // discards only what it wrote itself.
    if (auto earlier = m_document.commit(); !earlier) {
        return action_fail(action.kind, "commit_failed", earlier.error());
    }
    // An action applies whole or not at all: a failure discards what it wrote so far.
    if (auto applied = (*decoded)->apply(m_document); !applied) {
        m_document.rollback();
        return action_fail(action.kind, "apply_failed", applied.error());
    }
    if (auto committed = m_document.commit(); !committed) {
        return action_fail(action.kind, "commit_failed", committed.error());
    }
    return {};
}

ActionResult<void> dispatch_by_with_context(Transport& transport, const EncodedAction& action,
                                            const ActionContext& context) {
    if (action.kind.empty()) {
        return action_fail("", "invalid_kind", "an action needs a kind");
    }
    return transport.replicate(action, context);
}

ActionResult<void> dispatch_by(Transport& transport, const EncodedAction& action) {
    return dispatch_by_with_context(transport, action, ActionContext{});
}

} // namespace pemu_actions
