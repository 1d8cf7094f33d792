#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/actions/ActionContext.h"
#include "platform/actions/ActionRegistry.h"
#include "platform/actions/EncodedAction.h"
#include "platform/doc/Document.h"

namespace pemu_ui {

/// One dispatched document action as the host recorded it.
struct TypedActionRecord {
    std::uint64_t sequence = 0;  ///< 1, 2, 3, ... per host
    pemu_actions::EncodedAction action;
    pemu_actions::ActionContext context;  ///< as enriched by the host
    std::vector<doc::ChangeId> heads_after;
    std::optional<doc::ActorId> actor_after;
    bool finished = false;                ///< false until report_typed_action
    std::optional<pemu_actions::ActionError> error;  ///< set when dispatch failed
};

/// Binds the action framework to a document: dispatches document actions through a local
/// transport and keeps a bounded journal of the typed actions it dispatched.
/// Threads: the UI thread only. The host holds no document; it is passed per dispatch, or
/// bound once with `bind`.
class ActionHost {
public:
    /// The most recent records kept in the journal; older ones are dropped.
    static constexpr std::size_t kJournalLimit = 256;

    ActionHost() = default;

    /// Binds a registry and document for the three-argument `dispatch_with_context`. Both must
    /// outlive the host (or the next bind).
    void bind(const pemu_actions::ActionRegistry& registry, doc::Document& document);
    [[nodiscard]] bool is_bound() const { return m_registry != nullptr; }

    /// Dispatches one document action: records it (`typed_action_before`), reads the heads
    /// and actor, enriches `context` with them, sends the action through a LocalTransport
    /// (decode, apply, commit), reads the heads again and completes the record
    /// (`report_typed_action`). When it returns successfully the action has been applied and
    /// committed. A failure is logged as the warning "action dispatch failed" and returned.
    pemu_actions::ActionResult<void> dispatch_with_context(
        const pemu_actions::ActionRegistry& registry, doc::Document& document,
        std::string_view kind, std::string payload, const pemu_actions::ActionContext& context);
    /// The same with the bound registry and document; fails ("not_bound") when unbound.
    pemu_actions::ActionResult<void> dispatch_with_context(
        std::string_view kind, std::string payload, const pemu_actions::ActionContext& context);

    /// Opens a journal record for `action` and returns its sequence number.
    std::uint64_t typed_action_before(const pemu_actions::EncodedAction& action,
                                      const pemu_actions::ActionContext& context);
    /// Completes the record `sequence` (ignored when it is no longer in the journal).
    void report_typed_action(std::uint64_t sequence, std::vector<doc::ChangeId> heads_after,
                             std::optional<doc::ActorId> actor_after,
                             std::optional<pemu_actions::ActionError> error);

    /// The journal, oldest first.
    [[nodiscard]] const std::deque<TypedActionRecord>& journal() const { return m_journal; }

private:
    const pemu_actions::ActionRegistry* m_registry = nullptr;
    doc::Document* m_document = nullptr;
    std::deque<TypedActionRecord> m_journal;
    std::uint64_t m_next_sequence = 1;
};

} // namespace pemu_ui
