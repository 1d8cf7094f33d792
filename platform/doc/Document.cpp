/*
 * Implements the public Document on top of DocState. Reads look up a map or text object through
 * DocState and turn its entries or elements into values. Each edit checks its input and builds an
 * Op whose `pred` lists the op ids it supersedes, or whose `elem` names the element it refers to.
 * It then hands that Op to `apply_local`, which adds it to the pending change. Change-log queries
 * and commit, rollback and apply_changes pass straight through to DocState's fields and methods.
 */
#include "platform/doc/Document.h"

#include <limits>

#include "platform/doc/DocState.h"
#include "platform/doc/Limits.h"
#include "support/Utf8.h"

namespace pemu_ui::doc {
namespace {

// An object value has no id of its own: its ObjId is the id of the op that wrote the entry, so a
// ref built here matches the id `put_object` returned.
Value entry_value(const MapEntry& entry) {
    if (entry.object) {
        return ObjectRef{ObjId{entry.id}, *entry.object};
    }
    return entry.scalar;
}

// The size limit is tested before UTF-8 validity, so an oversized invalid string is reported as
// too long.
support::Result<void> check_text(std::string_view what, std::string_view text) {
    if (text.size() > kMaxStringBytes) {
        return support::fail(std::string(what) + " is longer than the limit");
    }
    if (!support::is_valid_utf8(text)) {
        return support::fail(std::string(what) + " is not valid UTF-8");
    }
    return {};
}

// Every value this replica sees at `key`, in stored order (greatest id first). As an Op's `pred`
// these are exactly the writes the new op replaces. An absent key gives an empty list.
std::vector<OpId> live_ids(const DocObject& map, std::string_view key) {
    std::vector<OpId> ids;
    if (auto it = map.entries.find(key); it != map.entries.end()) {
        for (const auto& entry : it->second) {
            ids.push_back(entry.id);
        }
    }
    return ids;
}

} // namespace

Document::Document() : Document(support::Uuid::new_v4()) {}
Document::Document(ActorId actor) : m_state(std::make_unique<DocState>(actor)) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

const ActorId& Document::actor_id() const { return m_state->actor; }

support::Result<std::optional<Value>> Document::get(const ObjId& map, std::string_view key) const {
    auto obj = m_state->map(map);
    if (!obj) {
        return support::fail(obj.error());
    }
    auto it = (*obj)->entries.find(key);
    // A key can remain in `entries` with no live values; that counts as absent. `front()` is the
    // greatest id, the visible winner among conflicts.
    if (it == (*obj)->entries.end() || it->second.empty()) {
        return std::optional<Value>{};
    }
    return std::optional<Value>{entry_value(it->second.front())};
}

support::Result<std::vector<Value>> Document::get_all(const ObjId& map,
                                                      std::string_view key) const {
    auto obj = m_state->map(map);
    if (!obj) {
        return support::fail(obj.error());
    }
    std::vector<Value> values;
    if (auto it = (*obj)->entries.find(key); it != (*obj)->entries.end()) {
        for (const auto& entry : it->second) {
            values.push_back(entry_value(entry));
        }
    }
    return values;
}

support::Result<std::vector<std::string>> Document::keys(const ObjId& map) const {
    auto obj = m_state->map(map);
    if (!obj) {
        return support::fail(obj.error());
    }
    std::vector<std::string> keys;
    keys.reserve((*obj)->entries.size());
    for (const auto& [key, entries] : (*obj)->entries) {
        // Keys whose value list is empty are skipped. The map's ordering gives byte order of the
        // key text.
        if (!entries.empty()) {
            keys.push_back(key);
        }
    }
    return keys;
}

support::Result<std::string> Document::text(const ObjId& text) const {
    auto obj = m_state->text(text);
    if (!obj) {
        return support::fail(obj.error());
    }
    std::string out;
    // Tombstones stay in `elems` but contribute no text.
    for (const auto& elem : (*obj)->elems) {
        if (!elem.removed) {
            out += elem.scalar;
        }
    }
    return out;
}

support::Result<std::size_t> Document::text_length(const ObjId& text) const {
    auto obj = m_state->text(text);
    if (!obj) {
        return support::fail(obj.error());
    }
    // The visible count is kept by DocState, so the length needs no walk over the elements.
    return (*obj)->visible;
}

std::optional<ObjType> Document::object_type(const ObjId& obj) const {
    const DocObject* found = m_state->find(obj);
    return found == nullptr ? std::nullopt : std::optional<ObjType>(found->type);
}

support::Result<void> Document::put(const ObjId& map, std::string_view key, ScalarValue value) {
    auto obj = m_state->map(map);
    if (!obj) {
        return support::fail(obj.error());
    }
    // The key is checked after the map lookup, so an unknown map is reported first.
    if (auto ok = check_text("the key", key); !ok) {
        return ok;
    }
    // Only string scalars carry text that needs the length and UTF-8 checks.
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (auto ok = check_text("the string value", *s); !ok) {
            return ok;
        }
    }
    Op op;
    op.action = OpAction::Put;
    op.obj = map;
    op.key = std::string(key);
    op.pred = live_ids(**obj, key);
    op.value = std::move(value);
    return m_state->apply_local(std::move(op));
}

support::Result<ObjId> Document::put_object(const ObjId& map, std::string_view key,
                                            ObjType type) {
    auto obj = m_state->map(map);
    if (!obj) {
        return support::fail(obj.error());
    }
    if (auto ok = check_text("the key", key); !ok) {
        return support::fail(ok.error());
    }
    Op op;
    op.action = type == ObjType::Map ? OpAction::MakeMap : OpAction::MakeText;
    op.obj = map;
    op.key = std::string(key);
    op.pred = live_ids(**obj, key);
    if (auto applied = m_state->apply_local(std::move(op)); !applied) {
        return support::fail(applied.error());
    }
    // The new object's id is built from `max_op` and this actor after `apply_local` has run, which
    // is the id the MakeMap or MakeText op was given.
    return ObjId{OpId{m_state->max_op, m_state->actor}};
}

support::Result<void> Document::delete_key(const ObjId& map, std::string_view key) {
    auto obj = m_state->map(map);
    if (!obj) {
        return support::fail(obj.error());
    }
    auto pred = live_ids(**obj, key);
    // Deleting an absent key emits no op, so no empty change is created.
    if (pred.empty()) {
        return {};
    }
    Op op;
    op.action = OpAction::Delete;
    op.obj = map;
    op.key = std::string(key);
    op.pred = std::move(pred);
    return m_state->apply_local(std::move(op));
}

support::Result<void> Document::increment(const ObjId& map, std::string_view key,
                                          std::int64_t delta) {
    // `get` fails on an unknown map, and only the visible winner has to be a counter; concurrent
    // non-counter values at the key are not examined.
    auto visible = get(map, key);
    if (!visible) {
        return support::fail(visible.error());
    }
    const auto* scalar = *visible ? std::get_if<ScalarValue>(&**visible) : nullptr;
    if (scalar == nullptr || !std::holds_alternative<Counter>(*scalar)) {
        return support::fail("there is no counter at that key");
    }
    auto obj = m_state->map(map);
    Op op;
    op.action = OpAction::Increment;
    op.obj = map;
    op.key = std::string(key);
    // This lookup cannot miss: `get` just found a non-empty value list here. Only the winning
    // entry's id is the predecessor.
    op.pred = {(*obj)->entries.find(key)->second.front().id};
    op.value = delta;
    return m_state->apply_local(std::move(op));
}

support::Result<void> Document::splice_text(const ObjId& text, std::size_t position,
                                            std::size_t delete_count, std::string_view insert) {
    auto obj = m_state->text(text);
    if (!obj) {
        return support::fail(obj.error());
    }
    if (auto ok = check_text("the inserted text", insert); !ok) {
        return ok;
    }
    const std::size_t length = (*obj)->visible;
    // Written as a subtraction so that `position + delete_count` cannot overflow. For example,
    // with length 5, position 3 and delete_count 3, 3 > 2 fails.
    if (position > length || delete_count > length - position) {
        return support::fail("the splice range passes the end of the text");
    }
    // Find the element before the splice (the insertion reference) and the removed ones.
    OpId reference{};
    std::vector<OpId> removed;
    std::size_t seen = 0;
    // A walk over visible elements only. For the visible text "abcd" with position 1 and
    // delete_count 2, `reference` becomes a's id, `removed` gets b and c, and the loop stops at d.
    for (const auto& elem : (*obj)->elems) {
        if (elem.removed) {
            continue;
        }
        if (seen < position) {
            reference = elem.id;
        } else if (seen < position + delete_count) {
            removed.push_back(elem.id);
        } else {
            break;
        }
        ++seen;
    }
    // Removals go first. Removed elements remain as tombstones, so `reference` still names an
    // element when the inserts follow.
    for (const auto& id : removed) {
        Op op;
        op.action = OpAction::Remove;
        op.obj = text;
        op.elem = id;
        if (auto applied = m_state->apply_local(std::move(op)); !applied) {
            return applied;
        }
    }
    // Each Unicode scalar becomes its own element. `reference` then moves to the element just
    // inserted, so inserting "xy" after a yields a, x, y in order.
    for (std::string_view scalar : support::split_utf8_units(insert)) {
        Op op;
        op.action = OpAction::Insert;
        op.obj = text;
        op.elem = reference;
        op.text = std::string(scalar);
        if (auto applied = m_state->apply_local(std::move(op)); !applied) {
            return applied;
        }
        reference = OpId{m_state->max_op, m_state->actor};
    }
    return {};
}

bool Document::has_pending() const { return m_state->has_pending(); }

support::Result<void> Document::commit() { return m_state->commit(); }

void Document::rollback() { m_state->rollback(); }

support::Result<void> Document::apply_changes(std::span<const Change> changes) {
    return m_state->apply_changes(changes);
}

std::vector<ChangeId> Document::heads() const {
    // `heads` is a std::set, so the returned list is sorted.
    return {m_state->heads.begin(), m_state->heads.end()};
}

const std::vector<Change>& Document::changes() const { return m_state->log; }

// A change counts as missing when the peer has no entry for its actor or a lower sequence number.
// With `have` {A: 3}, A's change 4 is returned and A's change 3 is not. The whole log is scanned,
// so the result keeps applied order.
std::vector<Change> Document::changes_after(const VersionVector& have) const {
    std::vector<Change> out;
    for (const Change& change : m_state->log) {
        auto it = have.find(change.actor);
        if (it == have.end() || it->second < change.seq) {
            out.push_back(change);
        }
    }
    return out;
}

VersionVector Document::version() const { return m_state->version; }

std::size_t Document::waiting_count() const { return m_state->waiting.size(); }

void Document::set_change_sink(ChangeSink sink) { m_state->sink = std::move(sink); }

} // namespace pemu_ui::doc
