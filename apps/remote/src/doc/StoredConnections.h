#pragma once

// Where the saved connections live inside the replicated document. UI thread (the
// document's thread).
//
// Replicas create the "connections" map, a connection's own map and its name text on demand.
// Two replicas that do so before they see each other leave two objects at the same key after
// merging, and the document shows only one of them as the key's value. Every object of them
// holds entries that users saved, so the connections are read as the union of all concurrent
// objects at a key, and an edit addresses the object that holds the entry it changes. The
// stored layout stays as it is.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/ConnectionProfile.h"
#include "platform/doc/Document.h"

namespace remote::doc {

inline constexpr std::string_view kConnectionsKey = "connections";

/// Every map held at `key` of `map`, concurrent ones included, newest first (greatest
/// creating operation first). Empty when `map` is not a map or the key holds no map.
std::vector<pemu_ui::doc::ObjId> maps_at(const pemu_ui::doc::Document& document,
                                         const pemu_ui::doc::ObjId& map, std::string_view key);

/// The first object of `type` among the concurrent values at `key` of `map`, newest first.
std::optional<pemu_ui::doc::ObjId> object_at(const pemu_ui::doc::Document& document,
                                             const pemu_ui::doc::ObjId& map, std::string_view key,
                                             pemu_ui::doc::ObjType type);

/// The map among `maps` (newest first, not empty) whose entry at `key` is the one read: the
/// first that holds the key at all, or the newest map when none does (where a new entry goes).
const pemu_ui::doc::ObjId& holder_of(const pemu_ui::doc::Document& document,
                                     const std::vector<pemu_ui::doc::ObjId>& maps, std::string_view key);

/// One key under which a connection is stored: the connections map holding it and the key.
struct ConnectionSlot {
    pemu_ui::doc::ObjId connections;
    std::string key;
};

/// One saved connection as the document stores it.
struct StoredConnection {
    actions::ConnectionId id;
    /// Every key that names this connection, as stored, in every connections map.
    std::vector<ConnectionSlot> slots;
    /// The connection's maps under all of its slots, newest first. Empty when the keys hold
    /// no map (such a connection is not read).
    std::vector<pemu_ui::doc::ObjId> maps;
};

/// Every connection in the document, in ascending order of its (first) key text. A key in any
/// text form of the id names the connection; keys that are not UUID texts are skipped.
/// Nothing is created.
std::vector<StoredConnection> stored_connections(const pemu_ui::doc::Document& document);

/// The connection `id` as stored, or nothing when no key names it.
std::optional<StoredConnection> find_stored(const pemu_ui::doc::Document& document,
                                            const actions::ConnectionId& id);

} // namespace remote::doc
