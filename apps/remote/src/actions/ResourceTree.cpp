/*
 * Builds the resources the action framework presents for remote connections. There is one
 * collection with navigation actions and a child for each saved profile, plus a session resource
 * when the active session belongs to a saved profile. Each action spec holds a RemoteOperation or
 * RemoteAction, either fixed or built from arguments, and an encoder lambda that serialises it
 * under kRemoteOperationKind or kRemoteActionKind. Operation specs also declare View or Live from
 * operation_type. Availability, host-key state and favourite state decide which actions appear,
 * what their titles are and whether they are marked unavailable. All values are captured at build
 * time, so a tree reflects the profiles and session state it was built from.
 */
#include "actions/ResourceTree.h"

#include <algorithm>
#include <string>
#include <utility>

#include "actions/Availability.h"
#include "actions/RemoteAction.h"
#include "actions/RemoteOperation.h"
#include "actions/Validation.h"

namespace remote::actions {

namespace {

using pemu_actions::ActionArgs;
using pemu_actions::ActionResult;
using pemu_actions::ActionSpec;
using pemu_actions::Contract;
using pemu_actions::EncodedAction;
using pemu_actions::OperationType;
using pemu_actions::Resource;

pemu_actions::OperationType type_of(const RemoteOperation& operation) {
    // Any value other than kViewOperationType maps to Live, so only the three navigation variants
    // become View.
    return operation_type(operation) == kViewOperationType ? OperationType::View : OperationType::Live;
}

EncodedAction encoded_operation(const RemoteOperation& operation) {
    return EncodedAction{std::string(kRemoteOperationKind), encode_operation(operation)};
}

EncodedAction encoded_action(const RemoteAction& action) {
    return EncodedAction{std::string(kRemoteActionKind), encode_action(action)};
}

// An operation spec carries the operation it was built for; its encoder emits it and lets
// the framework check the kind against the declared one.
ActionSpec operation_spec(std::string id, std::string title, RemoteOperation operation) {
    const OperationType type = type_of(operation);
    // The type is read before the operation is moved into the lambda. The lambda owns its copy, so
    // every call ignores the arguments and encodes the same value.
    ActionSpec spec(std::move(id), std::move(title), [operation = std::move(operation)](const ActionArgs&) {
        return pemu_actions::enforce_operation_type(encoded_operation(operation), kRemoteOperationKind);
    });
    spec.with_operation_type(type);
    return spec;
}

ActionSpec document_spec(std::string id, std::string title, RemoteAction action) {
    // Document actions get no operation type, unlike the specs built by operation_spec.
    return ActionSpec(std::move(id), std::move(title),
                      [action = std::move(action)](const ActionArgs&) -> ActionResult<EncodedAction> {
                          return encoded_action(action);
                      });
}

Contract contract(std::initializer_list<const char*> names) {
    Contract out;
    for (const char* name : names) {
        out.names.emplace_back(name);
    }
    return out;
}

ActionSpec connect_spec(const ConnectionProfile& profile) {
    // Computed once and used both for the description and for the unavailable reason below.
    const TransportAvailability state = availability(profile);
    ActionSpec spec = operation_spec("connect", "Connect", Connect{profile.id});
    spec.with_description("Open a live session to this saved connection. " +
                          std::string(availability_message(state, profile.kind)));
    spec.with_contract(contract({"network", "session"}));
    // Ready leaves the action available. Each other state marks it unavailable with its own reason
    // code, and an invalid profile uses profile_problem's text, or an empty string when it reports
    // none.
    switch (state) {
    case TransportAvailability::Ready:
        break;
    case TransportAvailability::NeedsCapability:
        spec.with_unavailable("live_session_capability_required",
                              std::string(availability_message(state, profile.kind)));
        break;
    case TransportAvailability::BackendUnavailable:
        spec.with_unavailable("transport_backend_unavailable",
                              std::string(availability_message(state, profile.kind)));
        break;
    case TransportAvailability::InvalidProfile:
        spec.with_unavailable(
            "invalid_connection_profile",
            profile_problem(profile.kind, profile.host, profile.auth).value_or(std::string()));
        break;
    }
    return spec;
}

ActionSpec rename_spec(const ConnectionId& id) {
    ActionSpec spec(
        "rename", "Rename connection", [id](const ActionArgs& args) -> ActionResult<EncodedAction> {
            // A missing "value" argument becomes an empty name here rather than an error.
            return encoded_action(RenameConnection{id, args.text("value").value_or(std::string())});
        });
    spec.with_text_input("value", "New name", "connection name");
    return spec;
}

ActionSpec send_text_spec(const ConnectionId& id, bool ssh_connected) {
    ActionSpec spec("send-text", "Send text to session", [id](const ActionArgs& args) {
        // Unlike the fixed operations, the text comes from each call's arguments and defaults to
        // empty.
        const SendText operation{id, args.text("text").value_or(std::string())};
        return pemu_actions::enforce_operation_type(encoded_operation(operation), kRemoteOperationKind);
    });
    spec.with_operation_type(OperationType::Live);
    spec.with_text_input("text", "Text to deliver to the connected SSH terminal", "command or text");
    spec.with_contract(contract({"remote-input", "session"}));
    // The action is still listed when no terminal is connected; it is only marked unavailable.
    if (!ssh_connected) {
        spec.with_unavailable("terminal_not_connected", "Text input requires a connected SSH terminal");
    }
    return spec;
}

} // namespace

Resource connection_resource(const ConnectionProfile& profile) {
    Resource resource(std::string(kConnectionResourceKind),
                      std::string(kConnectionResourcePrefix) + profile.id.to_string(),
                      profile_title(profile));
    resource.with_action(operation_spec("open", "Open connection settings", EditConnection{profile.id}));
    resource.with_action(connect_spec(profile));
    resource.with_action(rename_spec(profile.id));
    // The title and the new value are fixed from the stored flag: a favourite gets "Remove from
    // favourites" together with SetFavorite set to false.
    resource.with_action(document_spec("favorite",
                                       profile.favorite ? "Remove from favourites" : "Add to favourites",
                                       SetFavorite{profile.id, !profile.favorite}));
    ActionSpec remove = document_spec("delete", "Delete connection", DeleteConnection{profile.id});
    // Delete is the only action in this tree marked destructive.
    remove.destructive();
    resource.with_action(std::move(remove));
    return resource;
}

Resource session_resource(const ConnectionProfile& profile, const SessionStateView& session) {
    Resource resource(std::string(kSessionResourceKind),
                      std::string(kSessionResourcePrefix) + profile.id.to_string(),
                      profile.name + " session");
    // Disconnect is offered whenever a session resource exists, with no availability check.
    ActionSpec disconnect = operation_spec("disconnect", "Disconnect session", Disconnect{profile.id});
    disconnect.with_contract(contract({"network", "session"}));
    resource.with_action(std::move(disconnect));
    resource.with_action(send_text_spec(profile.id, session.ssh_connected));
    // At most one host-key action is offered: trust when the key still needs trust, forget when
    // the pinned key has changed, and neither otherwise.
    if (session.host_key_check == HostKeyCheckState::NeedsTrust) {
        ActionSpec trust = operation_spec("trust-host-key", "Trust SSH host key",
                                          TrustSshHostKey{profile.id, session.observed});
        trust.with_description("Explicitly trust " + session.observed.algorithm + " " +
                               session.observed.fingerprint +
                               " for this device only after out-of-band verification.");
        trust.with_contract(contract({"ssh", "host-key", "device-private"}));
        resource.with_action(std::move(trust));
    } else if (session.host_key_check == HostKeyCheckState::Changed) {
        ActionSpec forget =
            operation_spec("forget-host-key", "Forget SSH host key", ForgetSshHostKey{profile.id});
        forget.with_description(
            "Remove this device's stale SSH host-key pin; reconnect to inspect a replacement key.");
        forget.with_contract(contract({"ssh", "host-key", "device-private"}));
        resource.with_action(std::move(forget));
    }
    return resource;
}

std::vector<Resource> build_resources(std::span<const ConnectionProfile> saved,
                                      const SessionStateView& session) {
    Resource collection(std::string(kConnectionsResourceKind), std::string(kConnectionListId),
                        "Remote connections");
    collection.with_action(operation_spec("open", "Show connections", ShowConnections{}));
    collection.with_action(operation_spec("new", "New connection", NewConnectionForm{}));
    for (const auto& profile : saved) {
        collection.with_child(connection_resource(profile));
    }
    std::vector<Resource> resources;
    resources.push_back(std::move(collection));
    // A session whose connection is not among the saved profiles gets no session resource.
    if (session.connection) {
        const auto found = std::find_if(saved.begin(), saved.end(), [&](const ConnectionProfile& p) {
            return p.id == *session.connection;
        });
        if (found != saved.end()) {
            resources.push_back(session_resource(*found, session));
        }
    }
    // The collection always comes first, followed by at most one session resource.
    return resources;
}

} // namespace remote::actions
