/*
 * Reads connections so that concurrent objects created at the same key by different replicas are
 * all seen. objects_at gathers every object value at a key; maps_at and object_at filter them by
 * type, and holder_of picks which of several maps owns a key. stored_connections merges the keys
 * of every connections map in ascending text order, groups text forms of one UUID into one entry,
 * and collects that entry's maps; find_stored picks one entry from that list.
 */
#include "doc/StoredConnections.h"

#include <algorithm>
#include <functional>
#include <map>
#include <variant>

namespace remote::doc {

using pemu_ui::doc::Document;
using pemu_ui::doc::ObjectRef;
using pemu_ui::doc::ObjId;
using pemu_ui::doc::ObjType;

namespace {

std::vector<ObjectRef> objects_at(const Document& document, const ObjId& map, std::string_view key) {
    std::vector<ObjectRef> objects;
    // get_all returns every concurrent value at the key; a failed lookup yields no objects, and
    // scalar values are skipped.
    auto values = document.get_all(map, key);
    if (!values) {
        return objects;
    }
    for (const auto& value : *values) {
        if (const auto* object = std::get_if<ObjectRef>(&value)) {
            objects.push_back(*object);
        }
    }
    return objects;
}

} // namespace

std::vector<ObjId> maps_at(const Document& document, const ObjId& map, std::string_view key) {
    std::vector<ObjId> maps;
    for (const auto& object : objects_at(document, map, key)) {
        if (object.type == ObjType::Map) {
            maps.push_back(object.id);
        }
    }
    return maps;
}

std::optional<ObjId> object_at(const Document& document, const ObjId& map, std::string_view key,
                               ObjType type) {
    // The first object of the type in get_all's order wins; other types at the key are ignored.
    for (const auto& object : objects_at(document, map, key)) {
        if (object.type == type) {
            return object.id;
        }
    }
    return std::nullopt;
}

// `maps` must not be empty, since the fallback is its front element.
const ObjId& holder_of(const Document& document, const std::vector<ObjId>& maps, std::string_view key) {
    for (const auto& map : maps) {
        auto value = document.get(map, key);
        // A failed get or a map without the key is passed over, so an entry is read and edited
        // where it actually lives.
        if (value && value->has_value()) {
            return map;
        }
    }
    return maps.front();
}

std::vector<StoredConnection> stored_connections(const Document& document) {
    // The keys of every concurrent connections map, merged into one key order.
    std::map<std::string, std::vector<ObjId>, std::less<>> holders;
    // Every concurrent connections map at the root contributes keys; a map whose keys cannot be
    // listed is skipped.
    for (const auto& connections : maps_at(document, ObjId::root(), kConnectionsKey)) {
        auto keys = document.keys(connections);
        if (!keys) {
            continue;
        }
        for (auto& key : *keys) {
            // std::map sorts keys as text and groups the same key text from several connections
            // maps under one entry.
            holders[std::move(key)].push_back(connections);
        }
    }
    // A connection may be stored under any text form of its id (upper case, braces, URN, no
    // hyphens), and under more than one; all of them are the same connection, listed at its
    // first key.
    std::vector<StoredConnection> stored;
    std::map<actions::ConnectionId, std::size_t> index;
    for (const auto& [key, connections_maps] : holders) {
        const auto id = support::Uuid::parse(key);
        if (!id) {
            continue;
        }
        // An id's entry is created at its first key in ascending text order; later text forms of
        // the same id only add slots and maps to it.
        const auto [at, added] = index.try_emplace(*id, stored.size());
        if (added) {
            stored.push_back(StoredConnection{*id, {}, {}});
        }
        // Taken after any push_back in this iteration, so the reference stays valid while it is
        // used.
        StoredConnection& entry = stored[at->second];
        for (const auto& connections : connections_maps) {
            // A slot is recorded even when the key holds no map, so an edit still knows every key
            // naming the connection.
            entry.slots.push_back(ConnectionSlot{connections, key});
            const auto found = maps_at(document, connections, key);
            entry.maps.insert(entry.maps.end(), found.begin(), found.end());
        }
    }
    for (auto& entry : stored) {
        // Maps gathered from different slots are interleaved, so they are sorted by descending id
        // into the single order holder_of expects.
        std::sort(entry.maps.begin(), entry.maps.end(), std::greater<>());
    }
    return stored;
}

// Builds the whole list and scans it, so each call costs a full read of the connections.
std::optional<StoredConnection> find_stored(const Document& document, const actions::ConnectionId& id) {
    for (auto& entry : stored_connections(document)) {
        if (entry.id == id) {
            return std::move(entry);
        }
    }
    return std::nullopt;
}

} // namespace remote::doc
