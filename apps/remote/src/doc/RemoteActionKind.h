#pragma once

// The "remote.action" kind as the action framework sees it: its decoder, whose decoded
// actions apply themselves to the connection document, and the window's way of dispatching
// a document action through the toolkit's action host. UI thread only.

#include <memory>
#include <string_view>
#include <vector>

#include "platform/actions/ActionHost.h"
#include "platform/actions/ActionRegistry.h"
#include "platform/actions/App.h"
#include "actions/RemoteAction.h"
#include "platform/actions/Resource.h"
#include "actions/ResourceTree.h"
#include "platform/doc/Document.h"

namespace remote::doc {

inline constexpr std::string_view kActionSourceId = "org.pemu.Remote";
inline constexpr std::string_view kActionSourceName = "Remote";

/// A decoded "remote.action": applies itself to the document as `apply_action` does.
class DecodedRemoteAction final : public pemu_actions::DecodedAction {
  public:
    explicit DecodedRemoteAction(actions::RemoteAction action) : m_action(std::move(action)) {}

    [[nodiscard]] std::string debug_text() const override;
    support::Result<void> apply(pemu_ui::doc::Document& document) const override;

    [[nodiscard]] const actions::RemoteAction& action() const { return m_action; }

  private:
    actions::RemoteAction m_action;
};

/// Reads a "remote.action" payload. On failure: an ActionError of kind "remote.action",
/// code "decode_failed" and the JSON reader's message.
pemu_actions::ActionResult<std::unique_ptr<pemu_actions::DecodedAction>>
decode_remote_action(std::string_view payload);

/// Registers the "remote.action" decoder. Fails as the registry does (a kind registered twice).
pemu_actions::ActionResult<void> register_remote_action(pemu_actions::ActionRegistry& registry);

/// The descriptor's action registration: registers "remote.action" in the application's
/// registry. A failure is logged; the application runs on without document actions.
void register_action_kinds(pemu_ui::app::App& app);

/// The context a document action dispatched by the window carries: source "org.pemu.Remote",
/// name "Remote" and the humanized variant name as label ("Set favorite").
pemu_actions::ActionContext window_context(const actions::RemoteAction& action);

/// Dispatches a document action as the window does: encodes it and calls the host with the
/// kind "remote.action" and `window_context`. The host logs a failure ("action dispatch
/// failed"); it is returned as well.
pemu_actions::ActionResult<void> dispatch_document_action(pemu_ui::ActionHost& host,
                                                          const pemu_actions::ActionRegistry& registry,
                                                          pemu_ui::doc::Document& document,
                                                          const actions::RemoteAction& action);

/// The resource tree with the connection children read from `document` itself.
std::vector<pemu_actions::Resource> resources_from_document(const pemu_ui::doc::Document& document,
                                                            const actions::SessionStateView& session);

} // namespace remote::doc
