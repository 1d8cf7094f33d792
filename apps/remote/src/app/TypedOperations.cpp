// The typed operations of the action framework ("remote.operation"): perform, begin and poll,
// on the controller's own state and algorithms.

#include "support/Overloaded.h"
#include "actions/Validation.h"
#include "app/SessionController.h"
#include "ssh/TrustStore.h"

namespace remote::app {

using actions::ConnectionId;
using pemu_ui::BeginOutcome;
using pemu_ui::PerformOutcome;
using pemu_ui::PollOutcome;
namespace op = pemu_ui::op;

namespace {

// User-facing messages for the refusals below. kStoreUnavailable ends in a separator because the
// store's own error text is appended to it.
constexpr const char* kContractMismatch = "remote operation kind does not match its declared contract";
constexpr const char* kMissingProfile = "saved connection no longer exists";
constexpr const char* kSessionInactive = "that remote session is no longer active";
constexpr const char* kNeedsSshTerminal = "text input requires a connected SSH terminal";
constexpr const char* kStaleKey = "the observed SSH host key is stale; reconnect to inspect the current key";
constexpr const char* kOnlyChangedKey = "only the currently observed changed SSH host key can be forgotten";
constexpr const char* kStoreUnavailable = "private SSH host-key storage is unavailable: ";
constexpr const char* kAnotherRunning = "another remote operation is still running";
constexpr const char* kViewNotBackground = "view operations do not start background work";
constexpr const char* kTransportDidNotStart = "remote transport did not start";

/// Decodes a payload of ours: nothing when the operation is not for this application.
std::optional<support::Result<actions::RemoteOperation>> decode_ours(std::uint8_t declared_type,
                                                                       std::string_view kind,
                                                                       std::string_view payload) {
    // A zero declared type or a different kind means the operation belongs to another handler, so
    // callers answer NotMine rather than an error.
    if (declared_type == 0 || kind != actions::kRemoteOperationKind) {
        return std::nullopt;
    }
    // From here the outer optional is set, and its inner Result carries the decode failure for a
    // payload that is ours but malformed.
    return actions::decode_operation(payload);
}

// Turns an immediate result into a begin or poll outcome: an error passes through unchanged, and
// anything else becomes Done.
template <class Outcome>
Outcome from_perform(const PerformOutcome& performed) {
    if (const auto* error = std::get_if<op::Error>(&performed)) {
        return *error;
    }
    return op::Done{};
}

} // namespace

PerformOutcome SessionController::perform(std::uint8_t declared_type, std::string_view kind,
                                          std::string_view payload) {
    auto decoded = decode_ours(declared_type, kind, payload);
    if (!decoded) {
        return op::NotMine{};
    }
    if (!*decoded) {
        return op::Error{decoded->error()};
    }
    // Refuses a payload whose decoded operation belongs to a different contract than the type the
    // caller declared.
    if (actions::operation_type(**decoded) != declared_type) {
        return op::Error{kContractMismatch};
    }
    return perform_decoded(**decoded);
}

PerformOutcome SessionController::perform_decoded(const actions::RemoteOperation& operation) {
    using namespace actions;
    // Operations that name a connection need its saved profile. Disconnect and SendText are
    // exempt: they are checked against the live session instead, so they still work after the
    // profile was deleted.
    const ConnectionId* id = operation_connection(operation);
    if (id != nullptr && !std::holds_alternative<Disconnect>(operation) && !std::holds_alternative<SendText>(operation) &&
        profile(*id) == nullptr) {
        return op::Error{kMissingProfile};
    }
    return std::visit(
        support::Overloaded{
            [&](const ShowConnections&) -> PerformOutcome {
                m_context.show_list_page();
                return op::Done{};
            },
            [&](const NewConnectionForm&) -> PerformOutcome {
                m_context.show_new_connection_form();
                return op::Done{};
            },
            [&](const EditConnection& o) -> PerformOutcome {
                m_context.show_edit_form(o.connection_id);
                return op::Done{};
            },
            [&](const Connect& o) -> PerformOutcome {
                start_connection(o.connection_id);
                return op::Done{};
            },
            [&](const Disconnect& o) -> PerformOutcome {
                // Only the connection currently in the slot can be disconnected; an id from any
                // other session is refused.
                if (m_session_connection != o.connection_id) {
                    return op::Error{kSessionInactive};
                }
                disconnect();
                return op::Done{};
            },
            [&](const SendText& o) -> PerformOutcome {
                if (m_session_connection != o.connection_id) {
                    return op::Error{kSessionInactive};
                }
                if (!ssh_connected()) {
                    return op::Error{kNeedsSshTerminal};
                }
                // Done here does not wait for any acknowledgement; begin_send_text is the path
                // that waits for one.
                if (auto sent = std::get<ssh::SshSession>(m_slot).send(o.text); !sent) {
                    return op::Error{sent.error()};
                }
                m_context.mark_dirty();
                return op::Done{};
            },
            [&](const TrustSshHostKey& o) -> PerformOutcome {
                auto check = host_key_check(o.connection_id);
                // Trust is saved only for the key the caller saw. If the current check no longer
                // needs trust, or observed a different key, the request is refused as stale
                // instead of approving a key that was not shown.
                if (!check || check->kind != ssh::HostKeyCheck::Kind::NeedsTrust || !(check->observed == o.observed)) {
                    return op::Error{kStaleKey};
                }
                auto store = ssh::resolve_store_path();
                if (!store) {
                    return op::Error{kStoreUnavailable + store.error()};
                }
                // The dereference relies on the profile check at the top of perform_decoded, which
                // already refused a missing profile for this operation.
                const auto& target = *profile(o.connection_id);
                if (auto trusted = ssh::trust(*store, target.host, target.port, o.observed); !trusted) {
                    return op::Error{"could not save SSH host-key trust: " + trusted.error()};
                }
                // The connection is started again right after the key is saved, so the user does
                // not have to ask a second time.
                start_connection(o.connection_id);
                return op::Done{};
            },
            [&](const ForgetSshHostKey& o) -> PerformOutcome {
                auto check = host_key_check(o.connection_id);
                // Forgetting is allowed only while the check reports a changed key; a key that
                // needs first trust, or no check at all, is refused.
                if (!check || check->kind != ssh::HostKeyCheck::Kind::Changed) {
                    return op::Error{kOnlyChangedKey};
                }
                auto store = ssh::resolve_store_path();
                if (!store) {
                    return op::Error{kStoreUnavailable + store.error()};
                }
                const auto& target = *profile(o.connection_id);
                if (auto forgotten = ssh::forget(*store, target.host, target.port); !forgotten) {
                    return op::Error{"could not forget SSH host-key trust: " + forgotten.error()};
                }
                // The session that met the changed key is dropped once its store entry has been
                // removed.
                disconnect();
                return op::Done{};
            },
        },
        operation);
}

BeginOutcome SessionController::begin(const pemu_ui::RequestId& request, std::uint8_t declared_type,
                                      std::string_view kind, std::string_view payload) {
    // Only the live operation type can run in the background; any other declared type is left to
    // other handlers.
    if (declared_type != actions::kLiveOperationType) {
        return op::NotMine{};
    }
    auto decoded = decode_ours(declared_type, kind, payload);
    if (!decoded) {
        return op::NotMine{};
    }
    if (!*decoded) {
        return op::Error{decoded->error()};
    }
    // One background operation runs at a time. m_pending holds a single pending entry, and each
    // further begin is refused until poll clears it.
    if (!std::holds_alternative<std::monostate>(m_pending)) {
        return op::Error{kAnotherRunning};
    }
    const actions::RemoteOperation& operation = **decoded;
    using namespace actions;
    return std::visit(
        support::Overloaded{
            [&](const ShowConnections&) -> BeginOutcome { return op::Error{kViewNotBackground}; },
            [&](const NewConnectionForm&) -> BeginOutcome { return op::Error{kViewNotBackground}; },
            [&](const EditConnection&) -> BeginOutcome { return op::Error{kViewNotBackground}; },
            [&](const Connect& o) -> BeginOutcome { return begin_connect(request, o.connection_id); },
            [&](const SendText& o) -> BeginOutcome { return begin_send_text(request, o.connection_id, o.text); },
            [&](const auto&) -> BeginOutcome {
                // Disconnect and the host-key operations finish at once.
                if (operation_type(operation) != declared_type) {
                    // declared_type was fixed to the live type above, so this refuses any
                    // immediate operation whose own type is not the live one.
                    return op::Error{kContractMismatch};
                }
                // The operation finishes within this call, so the outcome is Done or Error and
                // m_pending stays empty.
                return from_perform<BeginOutcome>(perform_decoded(operation));
            },
        },
        operation);
}

// Refuses before starting anything when the profile is gone, invalid or its transport is not
// ready, then classifies the new session's first status.
BeginOutcome SessionController::begin_connect(const pemu_ui::RequestId& request, const ConnectionId& id) {
    const auto* target = profile(id);
    if (target == nullptr) {
        return op::Error{kMissingProfile};
    }
    const auto availability = actions::availability(*target);
    if (availability == actions::TransportAvailability::InvalidProfile) {
        // An invalid profile reports the specific problem when profile_problem finds one, and the
        // generic availability message otherwise.
        auto problem = actions::profile_problem(target->kind, target->host, target->auth);
        return op::Error{problem ? *problem : std::string(actions::availability_message(availability, target->kind))};
    }
    if (availability != actions::TransportAvailability::Ready) {
        return op::Error{std::string(actions::availability_message(availability, target->kind))};
    }
    start_connection(id);
    // The status right after start_connection decides the outcome. Connecting becomes Accepted
    // with a pending entry, Connected is Done at once, and any other kind is an error carrying the
    // status message.
    const auto status = session_status();
    if (!status || status->kind == support::WorkerStatus::Kind::Ended) {
        return op::Error{kTransportDidNotStart};
    }
    switch (status->kind) {
    case support::WorkerStatus::Kind::Connecting:
        // The generation is recorded so poll can tell this session apart from a later one to the
        // same connection.
        m_pending = PendingConnect{request, id, m_generation};
        return op::Accepted{};
    case support::WorkerStatus::Kind::Connected:
        return op::Done{};
    default:
        return op::Error{status->message};
    }
}

BeginOutcome SessionController::begin_send_text(const pemu_ui::RequestId& request, const ConnectionId& id,
                                                const std::string& text) {
    if (m_session_connection != id) {
        return op::Error{kSessionInactive};
    }
    if (!ssh_connected()) {
        return op::Error{kNeedsSshTerminal};
    }
    // send_acknowledged hands back a channel for the answer. The pending entry owns it until poll
    // sees a result.
    auto acknowledgement = std::get<ssh::SshSession>(m_slot).send_acknowledged(text);
    if (!acknowledgement) {
        return op::Error{acknowledgement.error()};
    }
    m_pending = PendingSendText{std::move(*acknowledgement), request, id, m_generation};
    m_context.mark_dirty();
    return op::Accepted{};
}

// Only the request that started the pending operation is served. Any other id gets NothingYet and
// leaves m_pending untouched.
PollOutcome SessionController::poll(const pemu_ui::RequestId& request, bool cancel) {
    PollOutcome outcome = op::NothingYet{};
    if (auto* connect = std::get_if<PendingConnect>(&m_pending); connect != nullptr && connect->request == request) {
        outcome = poll_connect(*connect, cancel);
    } else if (auto* send = std::get_if<PendingSendText>(&m_pending); send != nullptr && send->request == request) {
        outcome = poll_send_text(*send);
    } else {
        return outcome;
    }
    // Any final outcome, cancellation included, clears the entry so a new begin can start.
    if (!std::holds_alternative<op::NothingYet>(outcome)) {
        m_pending = std::monostate{};
    }
    return outcome;
}

PollOutcome SessionController::poll_connect(const PendingConnect& pending, bool cancel) {
    // Both values must match what begin recorded. Comparing the generation keeps a newer session
    // to the same connection from being taken for this one.
    const bool same_session = m_session_connection == pending.connection && m_generation == pending.generation;
    if (cancel) {
        // Cancelling tears down only the attempt this request started; a session that has already
        // replaced it keeps running.
        if (same_session) {
            disconnect();
        }
        return op::Cancelled{"remote connection attempt cancelled"};
    }
    if (!same_session) {
        return op::Failed{"remote.session_replaced", "the connection attempt was superseded by a newer session"};
    }
    // An empty slot and an Ended status both count as closed before the session became ready.
    const auto status = session_status();
    if (!status || status->kind == support::WorkerStatus::Kind::Ended) {
        return op::Failed{"remote.connection_closed", "remote connection closed before it became ready"};
    }
    switch (status->kind) {
    case support::WorkerStatus::Kind::Connecting:
        return op::NothingYet{};
    case support::WorkerStatus::Kind::Connected:
        return op::Completed{};
    case support::WorkerStatus::Kind::Unavailable:
        return op::Failed{"remote.transport_unavailable", status->message};
    default:
        return op::Failed{"remote.connect_failed", status->message};
    }
}

PollOutcome SessionController::poll_send_text(PendingSendText& pending) {
    if (m_session_connection != pending.connection || m_generation != pending.generation) {
        return op::Failed{"remote.session_replaced", "the SSH session ended before input delivery was acknowledged"};
    }
    ssh::Acknowledgement answer;
    // The check does not block. Empty keeps the request pending, and Closed means the answer's
    // source went away without replying.
    switch (pending.acknowledgement.try_receive(answer)) {
    case support::TryReceiveStatus::Empty:
        return op::NothingYet{};
    case support::TryReceiveStatus::Closed:
        return op::Failed{"remote.input_worker_lost", "remote input worker stopped before acknowledgement"};
    case support::TryReceiveStatus::Received:
        break;
    }
    // A received answer can still carry a failure from the worker, which is reported with its own
    // text.
    if (!answer) {
        return op::Failed{"remote.input_failed", answer.error()};
    }
    return op::Completed{};
}

} // namespace remote::app
