/*
 * Converts the eight navigation and live-session operations to and from their JSON form, and
 * reports each one's name, its operation type and the connection it names. Encoding builds the
 * fields with fields_of. A variant with no fields yields JSON null there and is written as a bare
 * name string; any other is written as a one-member object keyed by the name. Decoding runs
 * parse_json, then read_tagged against kOperationNames, then read_fields, which dispatches on the
 * tag to read_unit, read_id_only or read_record. The name array is indexed by variant index and
 * must follow the variant's order.
 */
#include "actions/RemoteOperation.h"

#include <fmt/format.h>

#include "actions/JsonFields.h"
#include "support/Overloaded.h"

namespace remote::actions {

namespace {

// Kept in the same order as the RemoteOperation alternatives, because operation_name indexes it
// with index().
constexpr std::string_view kOperationNames[] = {"ShowConnections", "NewConnectionForm", "EditConnection",
                                                "Connect",         "Disconnect",        "SendText",
                                                "TrustSshHostKey", "ForgetSshHostKey"};

// Starts every operation that names a connection, so connection_id is always the first member in
// encoding order.
json::Ordered id_fields(const ConnectionId& id) {
    json::Ordered f = json::Ordered::object();
    f["connection_id"] = id.to_string();
    return f;
}

json::Ordered fields_of(const RemoteOperation& operation) {
    return std::visit(support::Overloaded{
                          [](const ShowConnections&) { return json::Ordered(); },
                          [](const NewConnectionForm&) { return json::Ordered(); },
                          [](const SendText& o) {
                              json::Ordered f = id_fields(o.connection_id);
                              f["text"] = o.text;
                              return f;
                          },
                          [](const TrustSshHostKey& o) {
                              json::Ordered observed = json::Ordered::object();
                              observed["algorithm"] = o.observed.algorithm;
                              observed["fingerprint"] = o.observed.fingerprint;
                              // observed is nested as its own object with algorithm and
                              // fingerprint, placed after connection_id.
                              json::Ordered f = id_fields(o.connection_id);
                              f["observed"] = std::move(observed);
                              return f;
                          },
                          [](const auto& o) { return id_fields(o.connection_id); },
                      },
                      operation);
}

template <class T> support::Result<RemoteOperation> read_id_only(const json::TaggedValue& tagged) {
    return json::read_record<RemoteOperation, T>(
        tagged, {"connection_id"}, [](auto& r, auto& o) { o.connection_id = r.id("connection_id"); });
}

template <class T> support::Result<RemoteOperation> read_unit(const json::TaggedValue& tagged) {
    // A unit variant must carry no fields, and whatever expect_no_fields reports is passed on as
    // the error.
    if (auto ok = json::expect_no_fields(tagged); !ok) {
        return support::fail(ok.error());
    }
    return RemoteOperation(T{});
}

support::Result<RemoteOperation> read_fields(const json::TaggedValue& tagged) {
    const std::string& name = tagged.name;
    if (name == "ShowConnections") {
        return read_unit<ShowConnections>(tagged);
    }
    if (name == "NewConnectionForm") {
        return read_unit<NewConnectionForm>(tagged);
    }
    if (name == "EditConnection") {
        return read_id_only<EditConnection>(tagged);
    }
    if (name == "Connect") {
        return read_id_only<Connect>(tagged);
    }
    if (name == "Disconnect") {
        return read_id_only<Disconnect>(tagged);
    }
    if (name == "SendText") {
        return json::read_record<RemoteOperation, SendText>(tagged, {"connection_id", "text"},
                                                            [](auto& r, auto& o) {
                                                                o.connection_id = r.id("connection_id");
                                                                o.text = r.text("text");
                                                            });
    }
    if (name == "TrustSshHostKey") {
        return json::read_record<RemoteOperation, TrustSshHostKey>(
            tagged, {"connection_id", "observed"}, [](auto& r, auto& o) {
                o.connection_id = r.id("connection_id");
                o.observed = r.identity("observed");
            });
    }
    // Only ForgetSshHostKey is left once read_tagged has accepted the name against
    // kOperationNames.
    return read_id_only<ForgetSshHostKey>(tagged);
}

} // namespace

std::string_view operation_name(const RemoteOperation& operation) {
    return kOperationNames[operation.index()];
}

std::uint8_t operation_type(const RemoteOperation& operation) {
    // Only the three navigation variants count as views; for example, Connect gives
    // kLiveOperationType, which is 1.
    const bool view = std::holds_alternative<ShowConnections>(operation) ||
                      std::holds_alternative<NewConnectionForm>(operation) ||
                      std::holds_alternative<EditConnection>(operation);
    return view ? kViewOperationType : kLiveOperationType;
}

const ConnectionId* operation_connection(const RemoteOperation& operation) {
    return std::visit(support::Overloaded{
                          [](const ShowConnections&) -> const ConnectionId* { return nullptr; },
                          [](const NewConnectionForm&) -> const ConnectionId* { return nullptr; },
                          [](const auto& o) -> const ConnectionId* { return &o.connection_id; },
                      },
                      operation);
}

std::string encode_operation(const RemoteOperation& operation) {
    json::Ordered fields = fields_of(operation);
    // Null fields mean a unit variant, so ShowConnections encodes as the JSON string
    // "ShowConnections".
    if (fields.is_null()) {
        return json::dump_compact(json::Ordered(std::string(operation_name(operation))));
    }
    return json::dump_compact(json::tagged(operation_name(operation), std::move(fields)));
}

support::Result<RemoteOperation> decode_operation(std::string_view text) {
    auto root = parse_json(text);
    if (!root) {
        return support::fail(root.error());
    }
    auto tagged = json::read_tagged(*root, kOperationNames);
    if (!tagged) {
        return support::fail(tagged.error());
    }
    return read_fields(*tagged);
}

std::string describe_operation(const RemoteOperation& operation) {
    return std::visit(support::Overloaded{
                          [](const ShowConnections&) { return std::string("ShowConnections"); },
                          [](const NewConnectionForm&) { return std::string("NewConnectionForm"); },
                          [](const SendText& o) {
                              // The text may be a command or a secret typed into a terminal; only its size is
                              // shown.
                              return fmt::format("SendText {{ connection_id: {}, text: <{} bytes> }}",
                                                 o.connection_id.to_string(), o.text.size());
                          },
                          [](const TrustSshHostKey& o) {
                              return fmt::format(
                                  "TrustSshHostKey {{ connection_id: {}, observed: {{ algorithm: \"{}\", "
                                  "fingerprint: \"{}\" }} }}",
                                  o.connection_id.to_string(), o.observed.algorithm, o.observed.fingerprint);
                          },
                          [&operation](const auto& o) {
                              return fmt::format("{} {{ connection_id: {} }}", operation_name(operation),
                                                 o.connection_id.to_string());
                          },
                      },
                      operation);
}

} // namespace remote::actions
