#include "doc/ConnectionDocument.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "actions/Overloaded.h"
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

// The object of `type` at `key` of `map`, when that is what the key holds.
std::optional<ObjId> object_at(const Document& document, const ObjId& map, std::string_view key,
                               ObjType type) {
    auto value = document.get(map, key);
    if (!value || !value->has_value()) {
        return std::nullopt;
    }
    const auto* object = std::get_if<ObjectRef>(&**value);
    if (object == nullptr || object->type != type) {
        return std::nullopt;
    }
    return object->id;
}

std::optional<ScalarValue> scalar_at(const Document& document, const ObjId& map, std::string_view key) {
    auto value = document.get(map, key);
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

support::Result<ObjId> connections_map(Document& document) {
    return ensure_object(document, ObjId::root(), kConnectionsKey, ObjType::Map,
                         "put_object connections on root never fails");
}

std::optional<ObjId> existing_connection(const Document& document, const actions::ConnectionId& id) {
    const auto connections = object_at(document, ObjId::root(), kConnectionsKey, ObjType::Map);
    if (!connections) {
        return std::nullopt;
    }
    return object_at(document, *connections, id.to_string(), ObjType::Map);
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

std::string string_at(const Document& document, const ObjId& map, std::string_view key) {
    auto scalar = scalar_at(document, map, key);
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

std::uint16_t port_at(const Document& document, const ObjId& map) {
    auto scalar = scalar_at(document, map, "port");
    if (!scalar) {
        return 0;
    }
    return std::visit(
        actions::Overloaded{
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

bool favorite_at(const Document& document, const ObjId& map) {
    auto scalar = scalar_at(document, map, "favorite");
    if (!scalar) {
        return false;
    }
    const auto* flag = std::get_if<bool>(&*scalar);
    return flag != nullptr && *flag;
}

ConnectionProfile read_connection(const Document& document, const ObjId& map,
                                  const actions::ConnectionId& id) {
    ConnectionProfile profile;
    profile.id = id;
    if (auto name = object_at(document, map, "name", ObjType::Text)) {
        profile.name = document.text(*name).value_or(std::string());
    }
    profile.host = string_at(document, map, "host");
    profile.port = port_at(document, map);
    profile.user = string_at(document, map, "user");
    profile.kind = actions::kind_from_document_text(string_at(document, map, "kind"));
    profile.auth = actions::auth_from_document_text(string_at(document, map, "auth"));
    profile.group = string_at(document, map, "group");
    profile.favorite = favorite_at(document, map);
    profile.presence = actions::presence_from_document_text(string_at(document, map, "presence"));
    profile.last_used = string_at(document, map, "last_used");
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
    profile.favorite = false;
    profile.presence = actions::Presence::Unknown;
    profile.last_used = "Never";
    for (const auto& stored : read_profiles(document)) {
        if (stored.id == action.id) {
            profile.favorite = stored.favorite;
            profile.presence = stored.presence;
            profile.last_used = stored.last_used;
            break;
        }
    }
    return upsert_profile(document, profile);
}

} // namespace

std::vector<ConnectionProfile> read_profiles(const Document& document) {
    std::vector<ConnectionProfile> profiles;
    const auto connections = object_at(document, ObjId::root(), kConnectionsKey, ObjType::Map);
    if (!connections) {
        return profiles;
    }
    auto keys = document.keys(*connections);
    if (!keys) {
        return profiles;
    }
    for (const auto& key : *keys) {
        const auto id = support::Uuid::parse(key);
        if (!id) {
            continue;
        }
        const auto map = object_at(document, *connections, key, ObjType::Map);
        if (!map) {
            continue;
        }
        profiles.push_back(read_connection(document, *map, *id));
    }
    return profiles;
}

support::Result<void> upsert_profile(Document& document, const ConnectionProfile& profile) {
    auto connections = connections_map(document);
    if (!connections) {
        return support::fail(connections.error());
    }
    auto map = ensure_object(document, *connections, profile.id.to_string(), ObjType::Map,
                             "put_object connection map never fails");
    if (!map) {
        return support::fail(map.error());
    }
    if (auto named = set_name(document, *map, profile.name); !named) {
        return named;
    }
    put_if_different(document, *map, "host", profile.host);
    put_if_different(document, *map, "port", std::int64_t{profile.port});
    put_if_different(document, *map, "user", profile.user);
    put_if_different(document, *map, "kind", std::string(actions::kind_document_text(profile.kind)));
    put_if_different(document, *map, "auth", std::string(actions::auth_document_text(profile.auth)));
    put_if_different(document, *map, "last_used", profile.last_used);
    put_if_different(document, *map, "presence",
                     std::string(actions::presence_document_text(profile.presence)));
    put_if_different(document, *map, "group", profile.group);
    put_if_different(document, *map, "favorite", profile.favorite);
    return {};
}

support::Result<void> apply_action(Document& document, const actions::RemoteAction& action) {
    return std::visit(actions::Overloaded{
                          [&](const actions::UpsertConnection& a) { return apply_upsert(document, a); },
                          [&](const actions::RenameConnection& a) -> support::Result<void> {
                              auto map = existing_connection(document, a.id);
                              if (!map) {
                                  return {};
                              }
                              return set_name(document, *map, a.name);
                          },
                          [&](const actions::SetFavorite& a) -> support::Result<void> {
                              if (auto map = existing_connection(document, a.id)) {
                                  put_if_different(document, *map, "favorite", a.favorite);
                              }
                              return {};
                          },
                          [&](const actions::DeleteConnection& a) -> support::Result<void> {
                              // Reading does not create the connections map, so neither does deleting from
                              // it.
                              const auto connections =
                                  object_at(document, ObjId::root(), kConnectionsKey, ObjType::Map);
                              if (connections) {
                                  (void)document.delete_key(*connections, a.id.to_string());
                              }
                              return {};
                          },
                      },
                      action);
}

} // namespace remote::doc
