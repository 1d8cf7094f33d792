/*
 * Dispatches document actions for the UI thread and journals each one. A dispatch stamps the
 * document's heads, actor and the wall clock into the caller's context and opens a journal record.
 * It then hands the action to a LocalTransport over the same registry and document, and closes the
 * record with the heads, actor and any error after the attempt. The journal keeps at most
 * kJournalLimit records, dropping the oldest first.
 */
#include "platform/actions/ActionHost.h"

#include <cstdio>

#include <fmt/format.h>

#include "platform/actions/Transport.h"
#include "support/WallClock.h"

namespace pemu_ui {
namespace {

void log_warning(const pemu_actions::ActionError& error) {
    fmt::print(stderr, "WARN action dispatch failed: {}\n", error.to_string());
}

} // namespace

void ActionHost::bind(const pemu_actions::ActionRegistry& registry, doc::Document& document) {
    m_registry = &registry;
    m_document = &document;
}

pemu_actions::ActionResult<void> ActionHost::dispatch_with_context(
    std::string_view kind, std::string payload, const pemu_actions::ActionContext& context) {
    // bind sets both pointers together, so either being null means bind never ran.
    if (m_registry == nullptr || m_document == nullptr) {
        pemu_actions::ActionError error{std::string(kind), "not_bound",
                                        "the action host is not bound to a document"};
        log_warning(error);
        return tl::unexpected(std::move(error));
    }
    return dispatch_with_context(*m_registry, *m_document, kind, std::move(payload), context);
}

pemu_actions::ActionResult<void> ActionHost::dispatch_with_context(
    const pemu_actions::ActionRegistry& registry, doc::Document& document, std::string_view kind,
    std::string payload, const pemu_actions::ActionContext& context) {
    const pemu_actions::EncodedAction action{std::string(kind), std::move(payload)};
    pemu_actions::ActionContext stamp;
    // Heads are read before the transport commits any pending outside edits, so those edits can
    // lie between heads_before and heads_after.
    stamp.heads_before = document.heads();
    stamp.actor = document.actor_id();
    stamp.time_millis = support::unix_time_millis();
    // Caller-supplied fields win; the stamp only fills what the caller left empty.
    const auto enriched = context.enriched_by(stamp);
    const std::uint64_t sequence = typed_action_before(action, enriched);

    pemu_actions::LocalTransport transport(registry, document);
    auto outcome = pemu_actions::dispatch_by_with_context(transport, action, enriched);

    std::optional<pemu_actions::ActionError> error;
    if (!outcome) {
        error = outcome.error();
        log_warning(*error);
    }
    // Runs on success and failure alike, so each dispatched action ends finished in the journal
    // unless its record was trimmed away.
    report_typed_action(sequence, document.heads(), document.actor_id(), std::move(error));
    return outcome;
}

std::uint64_t ActionHost::typed_action_before(const pemu_actions::EncodedAction& action,
                                              const pemu_actions::ActionContext& context) {
    TypedActionRecord record;
    record.sequence = m_next_sequence++;
    record.action = action;
    record.context = context;
    m_journal.push_back(std::move(record));
    // With the limit of 256, the 257th record drops sequence 1; the back, just pushed, always
    // survives.
    while (m_journal.size() > kJournalLimit) {
        m_journal.pop_front();
    }
    return m_journal.back().sequence;
}

void ActionHost::report_typed_action(std::uint64_t sequence,
                                     std::vector<doc::ChangeId> heads_after,
                                     std::optional<doc::ActorId> actor_after,
                                     std::optional<pemu_actions::ActionError> error) {
    // Searched from the newest end, where the record just opened normally sits; no match leaves
    // the journal untouched.
    for (auto it = m_journal.rbegin(); it != m_journal.rend(); ++it) {
        if (it->sequence == sequence) {
            it->heads_after = std::move(heads_after);
            it->actor_after = actor_after;
            it->error = std::move(error);
            it->finished = true;
            return;
        }
    }
}

} // namespace pemu_ui
