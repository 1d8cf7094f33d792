/*
 * Connects RemoteAction to the action framework: the registered decoder turns a payload into a
 * DecodedRemoteAction whose apply forwards to apply_action on the connection document.
 * register_action_kinds installs that decoder once at startup; dispatch_document_action encodes an
 * action and hands it to the host with the window's context; resources_from_document builds the
 * resource tree from the document's saved connections.
 */
#include "doc/RemoteActionKind.h"

#include <cstdio>
#include <string>

#include "platform/actions/EncodedAction.h"
#include "doc/ConnectionDocument.h"

namespace remote::doc {

std::string DecodedRemoteAction::debug_text() const {
    return actions::describe_action(m_action);
}

support::Result<void> DecodedRemoteAction::apply(pemu_ui::doc::Document& document) const {
    // Applies without committing; the caller decides when to commit.
    return apply_action(document, m_action);
}

pemu_actions::ActionResult<std::unique_ptr<pemu_actions::DecodedAction>>
decode_remote_action(std::string_view payload) {
    auto action = actions::decode_action(payload);
    // A payload that fails to decode produces no action; the reader's message is kept as the error
    // detail.
    if (!action) {
        return pemu_actions::action_fail(std::string(actions::kRemoteActionKind), "decode_failed",
                                         action.error());
    }
    return std::make_unique<DecodedRemoteAction>(std::move(*action));
}

pemu_actions::ActionResult<void> register_remote_action(pemu_actions::ActionRegistry& registry) {
    return registry.register_decoder(std::string(actions::kRemoteActionKind), &decode_remote_action);
}

void register_action_kinds(pemu_ui::app::App& app) {
    auto registered = register_remote_action(app.action_registry_mut());
    // Registration failure is only logged, so startup continues.
    if (!registered) {
        std::fprintf(stderr, "remote: could not register %s: %s\n", actions::kRemoteActionKind.data(),
                     registered.error().to_string().c_str());
    }
}

pemu_actions::ActionContext window_context(const actions::RemoteAction& action) {
    pemu_actions::ActionContext context;
    context.source_id = std::string(kActionSourceId);
    context.source_name = std::string(kActionSourceName);
    // The label comes from the action's variant name, so each kind of document action is labelled
    // differently in the host.
    context.label = pemu_actions::humanize_identifier(actions::action_name(action));
    return context;
}

pemu_actions::ActionResult<void> dispatch_document_action(pemu_ui::ActionHost& host,
                                                          const pemu_actions::ActionRegistry& registry,
                                                          pemu_ui::doc::Document& document,
                                                          const actions::RemoteAction& action) {
    // The action travels as its encoded payload together with the kind, the same form
    // decode_remote_action reads.
    return host.dispatch_with_context(registry, document, actions::kRemoteActionKind,
                                      actions::encode_action(action), window_context(action));
}

std::vector<pemu_actions::Resource> resources_from_document(const pemu_ui::doc::Document& document,
                                                            const actions::SessionStateView& session) {
    // Reads the document itself rather than any in-memory copy, so the tree shows saved
    // connections as the document holds them.
    const auto saved = read_profiles(document);
    return actions::build_resources(saved, session);
}

} // namespace remote::doc
