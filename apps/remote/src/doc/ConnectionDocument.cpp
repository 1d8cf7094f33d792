#include "doc/ConnectionDocument.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "support/Overloaded.h"
#include "doc/StoredConnections.h"
#include "platform/doc/SpliceText.h"

namespace remote::doc {

namespace {

using actions::ConnectionProfile;
using pemu_ui::doc::Document;
using pemu_ui::doc::ObjectRef;
using pemu_ui::doc::ObjId;
using pemu_ui::doc::ObjType;
using pemu_ui::doc::ScalarValue;
using pemu_ui::doc::Value;

constexpr std::string_view kPictureKey = "picture";

// The scalar a connection shows at `key`: the visible value of the map that holds the key.
std::optional<ScalarValue> scalar_at(const Document& document, const std::vector<ObjId>& maps,
                                     std::string_view key) {
    auto value = document.get(holder_of(document, maps, key), key);
    if (!value || !value->has_value()) {
        return std::nullopt;
    }
    const auto* scalar = std::get_if<ScalarValue>(&**value);
    if (scalar == nullptr) {
        return std::nullopt;
    }
    return *scalar;
}

// The object of `type` at `key`, created (replacing whatever is there) when the key does not
// hold one. `failure` is the sentence returned when creating fails.
support::Result<ObjId> ensure_object(Document& document, const ObjId& map, std::string_view key, ObjType type,
                                     std::string_view failure) {
    if (auto existing = object_at(document, map, key, type)) {
        return *existing;
    }
    auto created = document.put_object(map, key, type);
    if (!created) {
        return support::fail(std::string(failure));
    }
    return *created;
}

// A new connection joins the newest of the concurrent connections maps; reading sees them all.
support::Result<ObjId> connections_map(Document& document) {
    const auto existing = maps_at(document, ObjId::root(), kConnectionsKey);
    if (!existing.empty()) {
        return existing.front();
    }
    return ensure_object(document, ObjId::root(), kConnectionsKey, ObjType::Map,
                         "put_object connections on root never fails");
}

// The maps of a saved connection, newest first; empty when it is not saved.
std::vector<ObjId> existing_connection(const Document& document, const actions::ConnectionId& id) {
    auto stored = find_stored(document, id);
    return stored ? std::move(stored->maps) : std::vector<ObjId>{};
}

// Writes `value` only when the key is absent, holds an object or holds a different scalar,
// so that re-saving an unchanged profile creates no operation. A read error skips the
// write; a write error is dropped.
void put_if_different(Document& document, const ObjId& map, std::string_view key, ScalarValue value) {
    auto current = document.get(map, key);
    if (!current) {
        return;
    }
    if (current->has_value()) {
        const auto* scalar = std::get_if<ScalarValue>(&**current);
        if (scalar != nullptr && *scalar == value) {
            return;
        }
    }
    (void)document.put(map, key, std::move(value));
}

support::Result<void> set_name(Document& document, const ObjId& connection, std::string_view name) {
    auto text = ensure_object(document, connection, "name", ObjType::Text, "put_object name never fails");
    if (!text) {
        return support::fail(text.error());
    }
    // A text that is not valid UTF-8 cannot be stored; the write is dropped like any other.
    (void)pemu_ui::doc::splice_text_diffed(document, *text, name);
    return {};
}

std::string string_at(const Document& document, const std::vector<ObjId>& maps, std::string_view key) {
    auto scalar = scalar_at(document, maps, key);
    if (!scalar) {
        return {};
    }
    const auto* text = std::get_if<std::string>(&*scalar);
    return text != nullptr ? *text : std::string();
}

// A float is truncated towards zero and saturated into the signed 64-bit range (NaN reads
// as 0) before the port takes its low 16 bits, the same reduction integers get.
std::int64_t saturate_to_int64(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double kLimit = 9223372036854775808.0; // 2^63, exactly representable
    if (value >= kLimit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < -kLimit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(std::trunc(value));
}

std::uint16_t low_16_bits(std::uint64_t value) {
    return static_cast<std::uint16_t>(value & 0xFFFFu);
}

std::uint16_t port_at(const Document& document, const std::vector<ObjId>& maps) {
    auto scalar = scalar_at(document, maps, "port");
    if (!scalar) {
        return 0;
    }
    return std::visit(
        support::Overloaded{
            [](std::int64_t v) { return low_16_bits(static_cast<std::uint64_t>(v)); },
            [](std::uint64_t v) { return low_16_bits(v); },
            [](double v) { return low_16_bits(static_cast<std::uint64_t>(saturate_to_int64(v))); },
            [](const pemu_ui::doc::Timestamp& v) {
                return low_16_bits(static_cast<std::uint64_t>(v.millis));
            },
            [](const pemu_ui::doc::Counter& v) { return low_16_bits(static_cast<std::uint64_t>(v.value)); },
            [](const auto&) { return std::uint16_t{0}; },
        },
        *scalar);
}

bool favorite_at(const Document& document, const std::vector<ObjId>& maps) {
    auto scalar = scalar_at(document, maps, "favorite");
    if (!scalar) {
        return false;
    }
    const auto* flag = std::get_if<bool>(&*scalar);
    return flag != nullptr && *flag;
}

// `maps` (newest first, not empty) are the connection's concurrent maps; each field is read from
// the map that holds it.
ConnectionProfile read_connection(const Document& document, const std::vector<ObjId>& maps,
                                  const actions::ConnectionId& id) {
    ConnectionProfile profile;
    profile.id = id;
    if (auto name = object_at(document, holder_of(document, maps, "name"), "name", ObjType::Text)) {
        profile.name = document.text(*name).value_or(std::string());
    }
    profile.host = string_at(document, maps, "host");
    profile.port = port_at(document, maps);
    profile.user = string_at(document, maps, "user");
    profile.kind = actions::kind_from_document_text(string_at(document, maps, "kind"));
    profile.auth = actions::auth_from_document_text(string_at(document, maps, "auth"));
    profile.group = string_at(document, maps, "group");
    profile.favorite = favorite_at(document, maps);
    profile.presence = actions::presence_from_document_text(string_at(document, maps, "presence"));
    profile.last_used = string_at(document, maps, "last_used");
    // A text this build does not know (or none) reads as the default.
    if (!actions::picture_from_text(string_at(document, maps, kPictureKey), profile.picture)) {
        profile.picture = actions::PictureQuality::Balanced;
    }
    return profile;
}

support::Result<void> apply_upsert(Document& document, const actions::UpsertConnection& action) {
    ConnectionProfile profile;
    profile.id = action.id;
    profile.name = action.name;
    profile.host = action.host;
    profile.port = action.port;
    profile.user = action.user;
    profile.kind = action.kind;
    profile.auth = action.auth;
    profile.group = action.group;
    profile.picture = action.picture ? action.picture->value_or(actions::PictureQuality::Balanced)
                                     : actions::PictureQuality::Balanced;
    profile.favorite = false;
    profile.presence = actions::Presence::Unknown;
    profile.last_used = "Never";
    if (const auto maps = existing_connection(document, action.id); !maps.empty()) {
        const ConnectionProfile stored = read_connection(document, maps, action.id);
        profile.favorite = stored.favorite;
        profile.presence = stored.presence;
        profile.last_used = stored.last_used;
        if (!action.picture) {
            profile.picture = stored.picture;
        }
    }
    return upsert_profile(document, profile);
}

} // namespace

std::vector<ConnectionProfile> read_profiles(const Document& document) {
    std::vector<ConnectionProfile> profiles;
    for (const auto& stored : stored_connections(document)) {
        if (!stored.maps.empty()) {
            profiles.push_back(read_connection(document, stored.maps, stored.id));
        }
    }
    return profiles;
}

support::Result<void> upsert_profile(Document& document, const ConnectionProfile& profile) {
    auto maps = existing_connection(document, profile.id);
    if (maps.empty()) {
        auto connections = connections_map(document);
        if (!connections) {
            return support::fail(connections.error());
        }
        auto map = ensure_object(document, *connections, profile.id.to_string(), ObjType::Map,
                                 "put_object connection map never fails");
        if (!map) {
            return support::fail(map.error());
        }
        maps.push_back(*map);
    }
    if (auto named = set_name(document, holder_of(document, maps, "name"), profile.name); !named) {
        return named;
    }
    // Each field is written where it is read from, so that a concurrent map holding an older
    // value cannot hide the write.
    const auto put = [&](std::string_view key, ScalarValue value) {
        put_if_different(document, holder_of(document, maps, key), key, std::move(value));
    };
    put("host", profile.host);
    put("port", std::int64_t{profile.port});
    put("user", profile.user);
    put("kind", std::string(actions::kind_document_text(profile.kind)));
    put("auth", std::string(actions::auth_document_text(profile.auth)));
    put("last_used", profile.last_used);
    put("presence", std::string(actions::presence_document_text(profile.presence)));
    put("group", profile.group);
    put("favorite", profile.favorite);
    // The default is stored as no key at all, so profiles that never chose keep their maps as
    // older builds wrote them.
    if (profile.picture == actions::PictureQuality::Balanced) {
        for (const auto& map : maps) {
            if (auto held = document.get(map, kPictureKey); held && held->has_value()) {
                (void)document.delete_key(map, kPictureKey);
            }
        }
    } else {
        put(kPictureKey, std::string(actions::picture_document_text(profile.picture)));
    }
    return {};
}

support::Result<void> apply_action(Document& document, const actions::RemoteAction& action) {
    return std::visit(support::Overloaded{
                          [&](const actions::UpsertConnection& a) { return apply_upsert(document, a); },
                          [&](const actions::RenameConnection& a) -> support::Result<void> {
                              const auto maps = existing_connection(document, a.id);
                              if (maps.empty()) {
                                  return {};
                              }
                              return set_name(document, holder_of(document, maps, "name"), a.name);
                          },
                          [&](const actions::SetFavorite& a) -> support::Result<void> {
                              const auto maps = existing_connection(document, a.id);
                              if (!maps.empty()) {
                                  put_if_different(document, holder_of(document, maps, "favorite"),
                                                   "favorite", a.favorite);
                              }
                              return {};
                          },
                          [&](const actions::DeleteConnection& a) -> support::Result<void> {
                              // Every key that holds the connection goes, in every concurrent connections
                              // map. Reading does not create the connections map, so neither does deleting
                              // from it.
                              if (auto stored = find_stored(document, a.id)) {
                                  for (const auto& slot : stored->slots) {
                                      (void)document.delete_key(slot.connections, slot.key);
                                  }
                              }
                              return {};
                          },
                      },
                      action);
}

} // namespace remote::doc
