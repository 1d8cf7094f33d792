/*
 * Holds a replicated document as objects keyed by id. Maps keep every concurrent value of a key,
 * sorted by operation id; texts are ordered elements that stay in place, marked removed, after
 * deletion. Local edits go through apply_local, which applies each op at once and gathers it into
 * a pending change until commit records it in the log and passes it to the sink. Changes from
 * other replicas enter apply_changes, wait until their predecessor and dependencies are held, and
 * then apply through apply_foreign. Whenever applied ops must be undone, rebuild replays the log
 * from a lone root object.
 */
#include "platform/doc/DocState.h"

#include "platform/doc/Limits.h"

#include <algorithm>

#include <fmt/format.h>

#include "support/WallClock.h"

namespace pemu_ui::doc {
namespace {

// Same set as is_map_op in the codec. Actions outside it, other than Insert and Remove, are
// refused by apply_op.
bool is_map_action(OpAction action) {
    return action == OpAction::MakeMap || action == OpAction::MakeText ||
           action == OpAction::Put || action == OpAction::Delete ||
           action == OpAction::Increment;
}

bool listed(const std::vector<OpId>& ids, const OpId& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Keeps entries in descending id order: the new entry goes before the first one with a smaller id.
// For ids 5, 3 and a new 4, the result is 5, 4, 3; an entry with no smaller id goes last.
void insert_sorted(std::vector<MapEntry>& entries, MapEntry entry) {
    auto at = std::find_if(entries.begin(), entries.end(),
                           [&](const MapEntry& e) { return e.id < entry.id; });
    entries.insert(at, std::move(entry));
}

} // namespace

std::optional<std::size_t> find_elem(const DocObject& obj, const OpId& id) {
    const auto& elems = obj.elems;
    const std::size_t n = elems.size();
    // Local edits and replayed logs mostly touch the element next to the previous one.
    for (std::size_t probe : {obj.last_index, obj.last_index + 1, obj.last_index - 1}) {
        if (probe < n && elems[probe].id == id) {
            return probe;
        }
    }
    // The fallback scans from the end and returns the last match.
    for (std::size_t i = n; i > 0; --i) {
        if (elems[i - 1].id == id) {
            return i - 1;
        }
    }
    return std::nullopt;
}

DocState::DocState(ActorId actor_id) : actor(actor_id) {
    // Every document starts with the root object, so the first map operations have something to
    // name.
    m_objects.emplace(ObjId::root(), DocObject{});
}

const DocObject* DocState::find(const ObjId& id) const {
    auto it = m_objects.find(id);
    return it == m_objects.end() ? nullptr : &it->second;
}

support::Result<const DocObject*> DocState::map(const ObjId& id) const {
    const DocObject* obj = find(id);
    if (obj == nullptr) {
        return support::fail("the document has no object with that id");
    }
    if (obj->type != ObjType::Map) {
        return support::fail("the object is a text, not a map");
    }
    return obj;
}

support::Result<const DocObject*> DocState::text(const ObjId& id) const {
    const DocObject* obj = find(id);
    if (obj == nullptr) {
        return support::fail("the document has no object with that id");
    }
    if (obj->type != ObjType::Text) {
        return support::fail("the object is a map, not a text");
    }
    return obj;
}

support::Result<void> DocState::apply_op(const OpId& id, const Op& op) {
    if (is_map_action(op.action)) {
        return apply_op_map(id, op);
    }
    if (op.action == OpAction::Insert || op.action == OpAction::Remove) {
        return apply_op_text(id, op);
    }
    return support::fail("unknown operation");
}

support::Result<void> DocState::apply_op_map(const OpId& id, const Op& op) {
    auto it = m_objects.find(op.obj);
    if (it == m_objects.end() || it->second.type != ObjType::Map) {
        return support::fail("a map operation names an object that is not a known map");
    }
    const bool makes = op.action == OpAction::MakeMap || op.action == OpAction::MakeText;
    // A created object takes the creating op's id as its own, so a second op with that id would
    // overwrite a live object.
    if (makes && m_objects.count(ObjId{id}) != 0) {
        return support::fail("an operation id is used twice");
    }
    if (op.action == OpAction::Increment && !std::holds_alternative<std::int64_t>(op.value)) {
        return support::fail("an increment carries no signed integer");
    }
    // operator[] creates an empty list for a new key. The check at the end removes it again if
    // nothing was added, so keys without values do not accumulate.
    auto& entries = it->second.entries[op.key];
    if (op.action == OpAction::Increment) {
        // An increment adds to the counters it saw and leaves them in place, so increments
        // and concurrent overwrites commute.
        for (auto& entry : entries) {
            auto* counter = std::get_if<Counter>(&entry.scalar);
            // Only counters the increment lists in pred are changed; entries holding a nested
            // object are skipped even if listed.
            if (!entry.object && counter != nullptr && listed(op.pred, entry.id)) {
                counter->value += std::get<std::int64_t>(op.value);
            }
        }
    } else {
        // Put, Delete and both make actions drop the values they overwrite. Entries not listed
        // stay, so concurrent writes to one key remain side by side. Delete adds nothing after
        // this.
        std::erase_if(entries, [&](const MapEntry& e) { return listed(op.pred, e.id); });
        if (makes) {
            const ObjType type = op.action == OpAction::MakeMap ? ObjType::Map : ObjType::Text;
            insert_sorted(entries, MapEntry{id, type, Null{}});
            DocObject created;
            created.type = type;
            m_objects.emplace(ObjId{id}, std::move(created));
        } else if (op.action == OpAction::Put) {
            insert_sorted(entries, MapEntry{id, std::nullopt, op.value});
        }
    }
    if (entries.empty()) {
        it->second.entries.erase(op.key);
    }
    return {};
}

support::Result<void> DocState::apply_op_text(const OpId& id, const Op& op) {
    auto it = m_objects.find(op.obj);
    if (it == m_objects.end() || it->second.type != ObjType::Text) {
        return support::fail("a text operation names an object that is not a known text");
    }
    DocObject& obj = it->second;
    if (op.action == OpAction::Remove) {
        auto at = find_elem(obj, op.elem);
        if (!at) {
            return support::fail("a removal names an unknown text element");
        }
        obj.last_index = *at;
        // The element stays as a tombstone so later inserts can still reference it. visible drops
        // only the first time, so a repeated removal keeps the count right.
        if (!obj.elems[*at].removed) {
            obj.elems[*at].removed = true;
            --obj.visible;
        }
        return {};
    }
    std::size_t pos = 0;
    // The default OpId means insertion at the start of the text.
    if (op.elem != OpId{}) {
        auto at = find_elem(obj, op.elem);
        if (!at) {
            return support::fail("an insertion names an unknown text element");
        }
        pos = *at + 1;
    }
    // Elements right after the reference with a greater id were inserted there concurrently
    // (or descend from such an insert) and come first, so every replica picks the same place.
    while (pos < obj.elems.size() && id < obj.elems[pos].id) {
        ++pos;
    }
    obj.elems.insert(obj.elems.begin() + static_cast<std::ptrdiff_t>(pos),
                     TextElem{id, op.text, false});
    ++obj.visible;
    obj.last_index = pos;
    return {};
}

/// A rough upper bound of an op's encoded size (ids are at most 26 bytes).
static std::size_t encoded_size_bound(const Op& op) {
    // Example: a Put with key "title", one pred and string value "hello" gives 64 + 5 + 0 + 32 + 5
    // = 106.
    const auto* s = std::get_if<std::string>(&op.value);
    return 64 + op.key.size() + op.text.size() + 32 * op.pred.size() + (s ? s->size() : 0);
}

support::Result<void> DocState::apply_local(Op op) {
    // The check comes before the op is applied, so the op that would overflow opens the next
    // change instead of joining this one.
    if (m_pending && (m_pending->ops.size() >= kMaxPendingOps ||
                      m_pending_bytes + encoded_size_bound(op) > kMaxPendingBytes)) {
        // A very large edit is split into several changes so each one stays storable.
        if (auto committed = commit(); !committed) {
            return committed;
        }
    }
    // The new op takes one more than the highest counter seen from any actor, local or foreign.
    const OpId id{max_op + 1, actor};
    // The op is applied before anything is recorded, so a failed op leaves the pending change and
    // max_op as they were.
    if (auto applied = apply_op(id, op); !applied) {
        return applied;
    }
    if (!m_pending) {
        Change change;
        change.actor = actor;
        auto seen = version.find(actor);
        // One past the last sequence number recorded for this actor, which includes changes
        // already committed locally.
        change.seq = (seen == version.end() ? 0 : seen->second) + 1;
        change.start_op = id.counter;
        change.time_millis = support::unix_time_millis();
        // The change depends on the current heads: the known changes that no other known change
        // depends on or follows.
        change.deps.assign(heads.begin(), heads.end());
        m_pending = std::move(change);
        m_pending_bytes = 0;
    }
    max_op = id.counter;
    m_pending_bytes += encoded_size_bound(op);
    m_pending->ops.push_back(std::move(op));
    return {};
}

support::Result<void> DocState::commit() {
    if (!m_pending) {
        return {};
    }
    Change change = std::move(*m_pending);
    // The pending change is reset before record and the sink run. A failing sink therefore leaves
    // nothing pending, and the change is already in the log when the sink's error is returned.
    m_pending.reset();
    record(change);
    if (sink) {
        return sink(log.back());
    }
    return {};
}

void DocState::rollback() {
    if (m_pending) {
        m_pending.reset();
        // Pending ops were already applied to the objects but are not in the log, so replaying the
        // log removes them.
        rebuild();
    }
}

bool DocState::has_change(const ChangeId& id) const {
    auto it = version.find(id.actor);
    // version holds the highest sequence number applied per actor. is_ready admits an actor's
    // changes only after its previous one, so that number stands for every lower one.
    return it != version.end() && it->second >= id.seq;
}

bool DocState::is_ready(const Change& change) const {
    if (change.seq > 1 && !has_change(ChangeId{change.actor, change.seq - 1})) {
        return false;
    }
    return std::all_of(change.deps.begin(), change.deps.end(),
                       [&](const ChangeId& dep) { return has_change(dep); });
}

void DocState::record(const Change& change) {
    // Heads lose every change this one depends on, and the actor's previous change, and gain this
    // change.
    version[change.actor] = change.seq;
    for (const auto& dep : change.deps) {
        heads.erase(dep);
    }
    heads.erase(ChangeId{change.actor, change.seq - 1});
    heads.insert(change.id());
    log.push_back(change);
}

support::Result<void> DocState::apply_foreign(const Change& change) {
    // Counters stay far below the top of their range so local ids can never wrap around.
    constexpr std::uint64_t kMaxCounter = std::uint64_t{1} << 62;
    // These checks keep start_op + ops.size() at or below 2^62, so op counters cannot overflow.
    // The subtraction cannot wrap, because start_op is already at most kMaxCounter.
    if (change.start_op == 0 || change.start_op > kMaxCounter ||
        change.ops.size() > kMaxCounter - change.start_op) {
        return support::fail("a change has an invalid operation counter");
    }
    for (std::size_t i = 0; i < change.ops.size(); ++i) {
        const OpId id{change.start_op + i, change.actor};
        if (auto applied = apply_op(id, change.ops[i]); !applied) {
            // Undo the ops already applied by rebuilding from the log, which does not hold
            // this change yet: a malformed change leaves no trace.
            rebuild();
            return support::fail(fmt::format("change {} of actor {} was dropped: {}",
                                             change.seq, change.actor.to_string(),
                                             applied.error()));
        }
    }
    if (!change.ops.empty()) {
        // The last op's counter is start_op + size - 1, and later local ops continue above it.
        max_op = std::max(max_op, change.start_op + change.ops.size() - 1);
    }
    record(change);
    if (sink) {
        return sink(log.back());
    }
    return {};
}

support::Result<void> DocState::apply_changes(std::span<const Change> changes) {
    // Pending local edits are committed first, so foreign changes never interleave with a
    // half-built local change.
    support::Result<void> outcome = commit();
    for (const Change& change : changes) {
        if (change.seq == 0) {
            outcome = support::fail("a change has sequence number 0 and was dropped");
            continue;
        }
        const bool queued = std::any_of(waiting.begin(), waiting.end(), [&](const Change& w) {
            return w.id() == change.id();
        });
        if (has_change(change.id()) || queued) {
            continue;
        }
        // Once the queue is full, the rest of the batch is dropped rather than queued, bounding
        // memory held for changes that may never become ready.
        if (waiting.size() >= kMaxWaiting) {
            outcome = support::fail("too many changes are waiting for their dependencies");
            break;
        }
        waiting.push_back(change);
    }
    bool progress = true;
    // Passes repeat until one applies nothing, so a change listed before its dependency waits one
    // pass. For B depending on A, given as B then A, the first pass applies A and the second
    // applies B.
    while (progress && !waiting.empty()) {
        progress = false;
        std::vector<Change> still_waiting;
        for (auto& change : waiting) {
            // A change queued twice, or in an earlier call, may have been applied since it was
            // queued.
            if (has_change(change.id())) {
                continue;
            }
            if (!is_ready(change)) {
                still_waiting.push_back(std::move(change));
                continue;
            }
            progress = true;
            // A change that fails to apply is dropped, not kept waiting. outcome keeps the first
            // failure, including one from commit.
            if (auto applied = apply_foreign(change); !applied && outcome) {
                outcome = applied;
            }
        }
        waiting = std::move(still_waiting);
    }
    return outcome;
}

// Results are ignored during replay because every logged change was applied successfully once
// before, in this order.
void DocState::rebuild() {
    m_objects.clear();
    m_objects.emplace(ObjId::root(), DocObject{});
    max_op = 0;
    for (const Change& change : log) {
        for (std::size_t i = 0; i < change.ops.size(); ++i) {
            (void)apply_op(OpId{change.start_op + i, change.actor}, change.ops[i]);
        }
        if (!change.ops.empty()) {
            max_op = std::max(max_op, change.start_op + change.ops.size() - 1);
        }
    }
}

} // namespace pemu_ui::doc
