#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/doc/Limits.h"
#include "platform/doc/Types.h"
#include "support/Result.h"

namespace pemu_ui::doc {

class DocState;

/// A replicated document: a root map holding maps, text objects and scalars, kept as a
/// conflict-free replicated data type so that replicas which exchange their changes in any
/// order end up equal.
///
/// Local edits (put, put_object, delete_key, increment, splice_text) take effect at once and
/// are collected into one pending change; `commit()` closes it. Reading never changes the
/// document. Applying another replica's changes first commits the pending local change.
///
/// Threads: a Document is not thread-safe; the toolkit uses it on the UI thread only.
/// Failures: every operation that can fail returns a `support::Result` whose error is an
/// English sentence (an unknown object, a map operation on a text, a position past the end,
/// text that is not valid UTF-8, a key or string longer than `kMaxStringBytes`).
/// Limits (doc/Limits.h): a pending change that grows past `kMaxPendingOps` operations or
/// about `kMaxPendingBytes` is committed on its own and a new one begun, so that one huge
/// edit becomes several changes, each small enough to store and send.
class Document {
public:
    /// Called with every change that becomes part of the document (local commits and applied
    /// foreign changes), in the order they are applied. Persistence installs one to store them;
    /// an error is returned from `commit()` / `apply_changes()` (the change stays in memory).
    using ChangeSink = std::function<support::Result<void>(const Change&)>;

    /// A new empty document with a fresh random actor id.
    Document();
    /// A new empty document with the given actor id.
    explicit Document(ActorId actor);
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    /// This replica's actor id, used for every local operation.
    [[nodiscard]] const ActorId& actor_id() const;

    // ---- Reading -------------------------------------------------------------------------

    /// The visible value at `key` of map `map`: nothing when absent, else the object (with its
    /// type) or the scalar. Among concurrent writes the one with the greatest op id is visible.
    /// Fails when `map` is not a known map.
    [[nodiscard]] support::Result<std::optional<Value>> get(const ObjId& map,
                                                            std::string_view key) const;
    /// Every concurrent value at `key` (conflicts), greatest op id first.
    [[nodiscard]] support::Result<std::vector<Value>> get_all(const ObjId& map,
                                                              std::string_view key) const;
    /// The keys of `map` that hold a value, in ascending byte order of the key text.
    [[nodiscard]] support::Result<std::vector<std::string>> keys(const ObjId& map) const;
    /// The content of text object `text` (UTF-8). Fails when `text` is not a known text.
    [[nodiscard]] support::Result<std::string> text(const ObjId& text) const;
    /// The length of text object `text` in Unicode scalar values.
    [[nodiscard]] support::Result<std::size_t> text_length(const ObjId& text) const;
    /// The type of a known object; nothing for an unknown id.
    [[nodiscard]] std::optional<ObjType> object_type(const ObjId& obj) const;

    // ---- Local edits (each joins the pending change) ---------------------------------------

    /// Puts a scalar at `key` of map `map`, replacing every value there that this replica sees.
    support::Result<void> put(const ObjId& map, std::string_view key, ScalarValue value);
    /// Creates a new empty map or text object at `key` of map `map` and returns its id.
    support::Result<ObjId> put_object(const ObjId& map, std::string_view key, ObjType type);
    /// Deletes `key` of map `map`: removes every value this replica sees there. A key that is
    /// absent is left alone and is not an error.
    support::Result<void> delete_key(const ObjId& map, std::string_view key);
    /// Adds `delta` to the counter at `key` of map `map`; fails unless a counter is visible.
    support::Result<void> increment(const ObjId& map, std::string_view key, std::int64_t delta);
    /// Replaces `delete_count` Unicode scalar values of text `text` starting at `position`
    /// with `insert` (valid UTF-8). Fails, changing nothing, when the range passes the end or
    /// `insert` is not valid UTF-8.
    support::Result<void> splice_text(const ObjId& text, std::size_t position,
                                      std::size_t delete_count, std::string_view insert);

    // ---- Changes -----------------------------------------------------------------------------

    /// True when local edits wait in the pending change.
    [[nodiscard]] bool has_pending() const;
    /// Closes the pending change (nothing happens when there is none), records it in the
    /// change log and hands it to the change sink. Returns the sink's error, if any; the
    /// change is part of the document either way.
    support::Result<void> commit();

    /// Discards the pending change: the document returns to its last committed state.
    /// Costs a replay of the change log; meant for the rare failed edit.
    void rollback();

    /// Applies changes of other replicas in any order. A change whose dependencies (or whose
    /// actor's previous change) are missing waits until they arrive; a change already present
    /// is ignored. Commits the pending local change first. Fails on a malformed change
    /// (unknown objects, bad references), which is then dropped; the others still apply.
    support::Result<void> apply_changes(std::span<const Change> changes);

    /// The latest changes that no other change depends on, sorted.
    [[nodiscard]] std::vector<ChangeId> heads() const;
    /// Every applied change, in the order it was applied (the change log).
    [[nodiscard]] const std::vector<Change>& changes() const;
    /// The applied changes that a replica at version `have` is missing, in applied order.
    [[nodiscard]] std::vector<Change> changes_after(const VersionVector& have) const;
    /// The highest applied sequence number of each actor.
    [[nodiscard]] VersionVector version() const;
    /// How many received changes are still waiting for their dependencies.
    [[nodiscard]] std::size_t waiting_count() const;

    /// Installs (or, with an empty function, removes) the change sink.
    void set_change_sink(ChangeSink sink);

private:
    std::unique_ptr<DocState> m_state;
};

} // namespace pemu_ui::doc
