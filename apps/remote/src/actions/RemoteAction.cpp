/*
 * Converts the four connection-document actions to and from their tagged JSON form and describes
 * them for logs. Encoding builds an ordered field object for each variant in fields_of and wraps
 * it under the variant's name. Decoding parses with parse_json, checks the single tag against
 * kActionNames with read_tagged, and then read_fields fills the named struct through read_record.
 * action_name and kActionNames tie the variant's index to its tag, so the array and the variant
 * must list the alternatives in the same order.
 */
#include "actions/RemoteAction.h"

#include <fmt/format.h>

#include "actions/JsonFields.h"
#include "support/Overloaded.h"

namespace remote::actions {

namespace {

// Indexed by RemoteAction::index(), so the order must match the variant's: UpsertConnection,
// RenameConnection, SetFavorite, DeleteConnection.
constexpr std::string_view kActionNames[] = {"UpsertConnection", "RenameConnection", "SetFavorite",
                                             "DeleteConnection"};

json::Ordered fields_of(const RemoteAction& action) {
    return std::visit(support::Overloaded{
                          [](const UpsertConnection& a) {
                              json::Ordered f = json::Ordered::object();
                              f["id"] = a.id.to_string();
                              f["name"] = a.name;
                              f["host"] = a.host;
                              f["port"] = a.port;
                              f["user"] = a.user;
                              f["kind"] = std::string(kind_payload_name(a.kind));
                              f["auth"] = std::string(auth_payload_name(a.auth));
                              f["group"] = a.group;
                              // The outer optional decides whether the member is written at all,
                              // and the inner one whether it holds a setting or JSON null, so
                              // keep, reset and set stay distinct on the wire.
                              if (a.picture) {
                                  f["picture"] =
                                      *a.picture
                                          ? json::Ordered(std::string(picture_document_text(**a.picture)))
                                          : json::Ordered(nullptr);
                              }
                              return f;
                          },
                          [](const RenameConnection& a) {
                              json::Ordered f = json::Ordered::object();
                              f["id"] = a.id.to_string();
                              f["name"] = a.name;
                              return f;
                          },
                          [](const SetFavorite& a) {
                              json::Ordered f = json::Ordered::object();
                              f["id"] = a.id.to_string();
                              f["favorite"] = a.favorite;
                              return f;
                          },
                          [](const DeleteConnection& a) {
                              json::Ordered f = json::Ordered::object();
                              f["id"] = a.id.to_string();
                              return f;
                          },
                      },
                      action);
}

support::Result<RemoteAction> read_fields(const json::TaggedValue& tagged) {
    if (tagged.name == "UpsertConnection") {
        return json::read_record<RemoteAction, UpsertConnection>(
            tagged, {"id", "name", "host", "port", "user", "kind", "auth", "group"}, [](auto& r, auto& a) {
                a.id = r.id("id");
                // The character limits are applied while reading, so one over-long text fails the
                // whole decode.
                a.name = r.text("name", kMaxNameChars);
                a.host = r.text("host", kMaxHostChars);
                a.port = r.port("port");
                a.user = r.text("user", kMaxUserChars);
                a.kind = r.kind("kind");
                a.auth = r.auth("auth");
                a.group = r.text("group", kMaxGroupChars);
                a.picture = r.picture("picture");
            });
    }
    if (tagged.name == "RenameConnection") {
        return json::read_record<RemoteAction, RenameConnection>(tagged, {"id", "name"},
                                                                 [](auto& r, auto& a) {
                                                                     a.id = r.id("id");
                                                                     a.name = r.text("name", kMaxNameChars);
                                                                 });
    }
    if (tagged.name == "SetFavorite") {
        return json::read_record<RemoteAction, SetFavorite>(tagged, {"id", "favorite"}, [](auto& r, auto& a) {
            a.id = r.id("id");
            a.favorite = r.flag("favorite");
        });
    }
    // Any name not matched above ends up here; read_tagged has already checked it against
    // kActionNames, which leaves only DeleteConnection.
    return json::read_record<RemoteAction, DeleteConnection>(tagged, {"id"},
                                                             [](auto& r, auto& a) { a.id = r.id("id"); });
}

} // namespace

UpsertConnection upsert_of(const ConnectionProfile& profile) {
    // profile.picture is wrapped as a present inner value, so the upsert always sets the picture
    // instead of keeping the stored one.
    return UpsertConnection{profile.id,   profile.name,  profile.host,
                            profile.port, profile.user,  profile.kind,
                            profile.auth, profile.group, std::optional<PictureQuality>(profile.picture)};
}

std::string_view action_name(const RemoteAction& action) {
    // There is no bounds check because index() is always below four, the size of the array.
    return kActionNames[action.index()];
}

const ConnectionId& action_connection(const RemoteAction& action) {
    // Every alternative has an id field, so one generic lambda serves all four; the returned
    // reference points into the caller's action.
    return std::visit([](const auto& a) -> const ConnectionId& { return a.id; }, action);
}

std::string encode_action(const RemoteAction& action) {
    return json::dump_compact(json::tagged(action_name(action), fields_of(action)));
}

// Each stage's error is passed on unchanged, so the caller sees the parser's or the reader's own
// sentence.
support::Result<RemoteAction> decode_action(std::string_view text) {
    auto root = parse_json(text);
    if (!root) {
        return support::fail(root.error());
    }
    auto tagged = json::read_tagged(*root, kActionNames);
    if (!tagged) {
        return support::fail(tagged.error());
    }
    return read_fields(*tagged);
}

std::string describe_action(const RemoteAction& action) {
    return std::visit(
        support::Overloaded{
            [](const UpsertConnection& a) {
                const std::string picture =
                    !a.picture ? std::string()
                               : fmt::format(", picture: {}",
                                             *a.picture ? picture_document_text(**a.picture) : "null");
                return fmt::format(
                    "UpsertConnection {{ id: {}, name: \"{}\", host: \"{}\", port: {}, user: \"{}\", "
                    "kind: {}, auth: {}, group: \"{}\"{} }}",
                    a.id.to_string(), a.name, a.host, a.port, a.user, kind_payload_name(a.kind),
                    auth_payload_name(a.auth), a.group, picture);
            },
            [](const RenameConnection& a) {
                return fmt::format("RenameConnection {{ id: {}, name: \"{}\" }}", a.id.to_string(), a.name);
            },
            [](const SetFavorite& a) {
                return fmt::format("SetFavorite {{ id: {}, favorite: {} }}", a.id.to_string(), a.favorite);
            },
            [](const DeleteConnection& a) {
                return fmt::format("DeleteConnection {{ id: {} }}", a.id.to_string());
            },
        },
        action);
}

} // namespace remote::actions
