#pragma once

// Internal: the materialised state of a document and the bookkeeping of its changes.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/doc/Document.h"
#include "platform/doc/Types.h"

namespace pemu_ui::doc {

/// One value alive at a map key: a scalar or an object, with the id of the op that wrote it.
struct MapEntry {
    OpId id;
    std::optional<ObjType> object;  ///< set when the value is an object
    ScalarValue scalar;
};

/// One element of a text sequence. Removed elements stay as tombstones so that concurrent
/// inserts after them still find their place.
struct TextElem {
    OpId id;
    std::string scalar;
    bool removed = false;
};

struct DocObject {
    ObjType type = ObjType::Map;
    /// Map: each key's live values, greatest id first.
    std::map<std::string, std::vector<MapEntry>, std::less<>> entries;
    /// Text: the sequence, tombstones included.
    std::vector<TextElem> elems;
    std::size_t visible = 0;
    std::size_t last_index = 0;  ///< where the last element was found or put (search hint)
};

class DocState {
public:
    /// Changes waiting for their dependencies are capped so a peer cannot grow memory
    /// without bound.
    static constexpr std::size_t kMaxWaiting = 65536;

    explicit DocState(ActorId actor);

    // Objects ------------------------------------------------------------------------------
    [[nodiscard]] const DocObject* find(const ObjId& id) const;
    [[nodiscard]] support::Result<const DocObject*> map(const ObjId& id) const;
    [[nodiscard]] support::Result<const DocObject*> text(const ObjId& id) const;

    /// Applies one op whose id is `id`; fails (changing nothing) on a bad reference.
    support::Result<void> apply_op(const OpId& id, const Op& op);

    // Local changes -------------------------------------------------------------------------
    /// Applies a local op (already validated) as part of the pending change.
    support::Result<void> apply_local(Op op);
    support::Result<void> commit();
    void rollback();
    [[nodiscard]] bool has_pending() const { return m_pending.has_value(); }

    // Foreign changes -----------------------------------------------------------------------
    support::Result<void> apply_changes(std::span<const Change> changes);
    [[nodiscard]] bool has_change(const ChangeId& id) const;

    ActorId actor;
    std::uint64_t max_op = 0;
    std::vector<Change> log;
    std::set<ChangeId> heads;
    VersionVector version;
    std::vector<Change> waiting;
    Document::ChangeSink sink;

private:
    support::Result<void> apply_op_map(const OpId& id, const Op& op);
    support::Result<void> apply_op_text(const OpId& id, const Op& op);
    [[nodiscard]] bool is_ready(const Change& change) const;
    support::Result<void> apply_foreign(const Change& change);
    void record(const Change& change);
    void rebuild();

    std::map<ObjId, DocObject> m_objects;
    std::optional<Change> m_pending;
    std::size_t m_pending_bytes = 0;
};

/// The index of element `id` in `obj.elems`, or nothing; looks near the hint first.
std::optional<std::size_t> find_elem(const DocObject& obj, const OpId& id);

} // namespace pemu_ui::doc
