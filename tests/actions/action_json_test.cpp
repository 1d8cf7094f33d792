/*
 * Checks how RemoteAction and RemoteOperation are read from and written to JSON. Each variant must
 * encode to exact compact text and decode back to an equal value. The tests also cover the
 * alternative input forms the decoders accept, the error text for malformed or over-long input,
 * the type number each operation reports, and that descriptions leave sent text out. Every case
 * uses one fixed connection id, which with_id splices into the expected JSON wherever "ID"
 * appears.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "actions/RemoteAction.h"
#include "actions/RemoteOperation.h"

namespace remote::actions {
namespace {

// Lowercase and hyphenated, so it matches what Uuid::to_string writes, and encoded JSON can be
// compared byte for byte.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

ConnectionId fixed_id() {
    // Dereferenced without a check because kId is a well-formed hyphenated UUID, so parse returns
    // a value.
    return *support::Uuid::parse(kId);
}

std::string with_id(std::string text) {
    // Searching again from the start ends, because the replacement contains no uppercase "ID". The
    // search is case-sensitive, so lowercase field names such as "id" are left alone.
    for (auto at = text.find("ID"); at != std::string::npos; at = text.find("ID")) {
        text.replace(at, 2, kId);
    }
    return text;
}

TEST(RemoteActionJsonTest, EncodesCompactlyInFieldOrderAndReadsBack) {
    const ConnectionId id = fixed_id();
    struct Case {
        RemoteAction action;
        std::string json;
    };
    // Covers escaped quotes, port 0, an empty group and three states of picture. Absent writes no
    // member, a quality writes its name, and an engaged outer optional holding an empty one writes
    // null.
    const Case kCases[] = {
        {UpsertConnection{id,
                          "Build \"Box\"",
                          "build.lab",
                          2222,
                          "admin",
                          ConnectionKind::Ssh,
                          AuthMethod::PublicKey,
                          "",
                          {}},
         with_id(R"({"UpsertConnection":{"id":"ID","name":"Build \"Box\"","host":"build.lab","port":2222,)"
                 R"("user":"admin","kind":"Ssh","auth":"PublicKey","group":""}})")},
        {UpsertConnection{
             id, "Studio", "ab", 0, "", ConnectionKind::Pemu, AuthMethod::DeviceIdentity, "Pemu", {}},
         with_id(
             R"({"UpsertConnection":{"id":"ID","name":"Studio","host":"ab","port":0,"user":"","kind":"Pemu",)"
             R"("auth":"DeviceIdentity","group":"Pemu"}})")},
        // The picture setting is written only when the action carries one; null resets it.
        {UpsertConnection{id, "v", "h", 5900, "", ConnectionKind::Vnc, AuthMethod::Password, "",
                          std::optional<PictureQuality>(PictureQuality::Low)},
         with_id(R"({"UpsertConnection":{"id":"ID","name":"v","host":"h","port":5900,"user":"","kind":"Vnc",)"
                 R"("auth":"Password","group":"","picture":"low"}})")},
        {UpsertConnection{id, "v", "h", 5900, "", ConnectionKind::Vnc, AuthMethod::Password, "",
                          std::optional<PictureQuality>(PictureQuality::Lossless)},
         with_id(R"({"UpsertConnection":{"id":"ID","name":"v","host":"h","port":5900,"user":"","kind":"Vnc",)"
                 R"("auth":"Password","group":"","picture":"lossless"}})")},
        {UpsertConnection{id, "v", "h", 5900, "", ConnectionKind::Vnc, AuthMethod::Password, "",
                          std::optional<PictureQuality>(PictureQuality::Balanced)},
         with_id(R"({"UpsertConnection":{"id":"ID","name":"v","host":"h","port":5900,"user":"","kind":"Vnc",)"
                 R"("auth":"Password","group":"","picture":"balanced"}})")},
        {UpsertConnection{id, "v", "h", 5900, "", ConnectionKind::Vnc, AuthMethod::Password, "",
                          std::optional<std::optional<PictureQuality>>(std::in_place)},
         with_id(R"({"UpsertConnection":{"id":"ID","name":"v","host":"h","port":5900,"user":"","kind":"Vnc",)"
                 R"("auth":"Password","group":"","picture":null}})")},
        {RenameConnection{id, "Caf\u00e9\n"},
         with_id("{\"RenameConnection\":{\"id\":\"ID\",\"name\":\"Caf\u00e9\\n\"}}")},
        {SetFavorite{id, true}, with_id(R"({"SetFavorite":{"id":"ID","favorite":true}})")},
        {SetFavorite{id, false}, with_id(R"({"SetFavorite":{"id":"ID","favorite":false}})")},
        {DeleteConnection{id}, with_id(R"({"DeleteConnection":{"id":"ID"}})")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.json);
        // Encoding must equal the expected text exactly, so member order and the absence of spaces
        // are part of what is tested.
        EXPECT_EQ(encode_action(c.action), c.json);
        const auto decoded = decode_action(c.json);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        // Comparing with the original proves the round trip keeps every field, including the
        // difference between an absent and a null picture.
        EXPECT_EQ(*decoded, c.action);
    }
}

TEST(RemoteActionJsonTest, ReadsArrayFormIgnoresUnknownMembersAndOtherUuidForms) {
    const ConnectionId id = fixed_id();
    struct Case {
        std::string json;
        RemoteAction expected;
    };
    // Accepted forms: positional arrays in field order, where the eight-element UpsertConnection
    // leaves picture unset; members in any order; whitespace around tokens; and unknown members,
    // even repeated ones. The cases also cover the uppercase simple, braced and URN UUID forms.
    const Case kCases[] = {
        {with_id(R"({"SetFavorite":["ID",true]})"), SetFavorite{id, true}},
        {with_id(R"({"UpsertConnection":["ID","n","h",5900,"","Vnc","Password","g"]})"),
         UpsertConnection{id, "n", "h", 5900, "", ConnectionKind::Vnc, AuthMethod::Password, "g", {}}},
        {with_id(R"( { "RenameConnection" : { "extra" : [1, {"x": null}], "name" : "n", "id" : "ID" } } )"),
         RenameConnection{id, "n"}},
        {with_id(R"({"DeleteConnection":{"id":"ID","id2":"x","comment":"x","comment":"y"}})"),
         DeleteConnection{id}},
        {R"({"DeleteConnection":{"id":"0F8FAD5BD9CB469FA16570867728950E"}})", DeleteConnection{id}},
        {with_id(R"({"DeleteConnection":{"id":"{ID}"}})"), DeleteConnection{id}},
        {with_id(R"({"DeleteConnection":{"id":"urn:uuid:ID"}})"), DeleteConnection{id}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.json);
        const auto decoded = decode_action(c.json);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, c.expected);
    }
}

TEST(RemoteActionJsonTest, RefusesMalformedPayloadsWithTheReadersText) {
    struct Case {
        std::string json;
        const char* error_part;
    };
    // The refusals cover missing and duplicate fields, unknown or field-less variants, wrong
    // types, wrong array lengths, ports outside 0 to 65535 or written as floats, and variant names
    // in the wrong case. They also cover bad picture values, objects without exactly one member,
    // non-object roots, unparsable or trailing text, and 200 nested brackets against the 64-level
    // limit.
    const Case kCases[] = {
        {with_id(R"({"RenameConnection":{"id":"ID"}})"), "missing field \"name\" in RenameConnection"},
        {with_id(R"({"RenameConnection":{"id":"ID","name":"a","name":"b"}})"),
         "duplicate field \"name\" in RenameConnection"},
        {with_id(R"({"Rename":{"id":"ID"}})"), "unknown variant \"Rename\""},
        {R"("ShowConnections")", "unknown variant \"ShowConnections\""},
        {R"("DeleteConnection")", "needs its fields"},
        {R"({"DeleteConnection":{"id":"not-a-uuid"}})", "\"not-a-uuid\" is not a formatted UUID"},
        {R"({"DeleteConnection":{"id":42}})", "invalid type: an integer, expected a UUID string"},
        {with_id(R"({"SetFavorite":{"id":"ID","favorite":"yes"}})"), "expected a boolean for \"favorite\""},
        {with_id(R"({"SetFavorite":["ID"]})"), "invalid length 1, expected 2 fields of SetFavorite"},
        {with_id(R"({"SetFavorite":["ID",true,1]})"), "invalid length 3"},
        {with_id(R"({"UpsertConnection":["ID","n","h",65536,"","Vnc","Password","g"]})"),
         "invalid value: 65536, expected a port from 0 to 65535"},
        {with_id(R"({"UpsertConnection":["ID","n","h",-1,"","Vnc","Password","g"]})"), "invalid value: -1"},
        {with_id(R"({"UpsertConnection":["ID","n","h",22.0,"","Vnc","Password","g"]})"),
         "a floating-point number, expected a port number"},
        {with_id(R"({"UpsertConnection":["ID","n","h",22,"","VNC","Password","g"]})"),
         "unknown variant \"VNC\""},
        {with_id(R"({"UpsertConnection":["ID","n","h",22,"","Vnc","Public key","g"]})"),
         "unknown variant \"Public key\""},
        {with_id(R"({"UpsertConnection":{"id":"ID","name":"n","host":"h","port":1,"user":"","kind":"Vnc",)"
                 R"("auth":"Password","group":"","picture":"best"}})"),
         "unknown variant \"best\", expected one of \"balanced\", \"lossless\", \"low\" for \"picture\""},
        {with_id(R"({"UpsertConnection":{"id":"ID","name":"n","host":"h","port":1,"user":"","kind":"Vnc",)"
                 R"("auth":"Password","group":"","picture":9}})"),
         "invalid type: an integer, expected a string or null for \"picture\""},
        {with_id(R"({"UpsertConnection":{"id":"ID","name":"n","host":"h","port":1,"user":"","kind":"Vnc",)"
                 R"("auth":"Password","group":"","picture":"low","picture":null}})"),
         "duplicate field \"picture\" in UpsertConnection"},
        {with_id(R"({"SetFavorite":{"id":"ID","favorite":true},"DeleteConnection":{"id":"ID"}})"),
         "exactly one member"},
        {"{}", "exactly one member"},
        {"42", "expected a variant name"},
        {"", "parse error"},
        {R"({"DeleteConnection":{"id":"x"}} trailing)", "parse error"},
        {std::string(200, '[') + std::string(200, ']'), "deeper than 64 levels"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.json);
        const auto decoded = decode_action(c.json);
        // ASSERT ends the case on success, so error() is never read from a result that holds a
        // value.
        ASSERT_FALSE(decoded.has_value());
        // Only a distinctive part of each message is pinned, so the wording around it may change.
        EXPECT_NE(decoded.error().find(c.error_part), std::string::npos) << decoded.error();
    }
}

TEST(RemoteActionJsonTest, RefusesTextsLongerThanTheirLimit) {
    // Limits count characters, not bytes: a name of two-byte characters is not refused early.
    struct Case {
        const char* field;
        std::size_t limit;
        // The character repeated limit times. é and ü take two bytes each in UTF-8, so at the
        // limit those texts are 1024 and 512 bytes long.
        const char* unit;
        // Builds a payload with `text` placed in the field under test.
        std::string (*payload)(const std::string& text);
        // Reads the decoded field back, so the accepted text can be compared with what went in.
        std::string (*read)(const RemoteAction& action);
    };
    const Case kCases[] = {
        {"name", 512, "\u00e9",
         [](const std::string& t) {
             return with_id(R"({"RenameConnection":{"id":"ID","name":")" + t + R"("}})");
         },
         [](const RemoteAction& a) { return std::get<RenameConnection>(a).name; }},
        {"name", 512, "n",
         [](const std::string& t) {
             return with_id(R"({"UpsertConnection":["ID",")" + t + R"(","h",22,"u","Ssh","Password","g"]})");
         },
         [](const RemoteAction& a) { return std::get<UpsertConnection>(a).name; }},
        {"host", 253, "h",
         [](const std::string& t) {
             return with_id(R"({"UpsertConnection":["ID","n",")" + t + R"(",22,"u","Ssh","Password","g"]})");
         },
         [](const RemoteAction& a) { return std::get<UpsertConnection>(a).host; }},
        {"user", 256, "\u00fc",
         [](const std::string& t) {
             return with_id(R"({"UpsertConnection":["ID","n","h",22,")" + t + R"(","Ssh","Password","g"]})");
         },
         [](const RemoteAction& a) { return std::get<UpsertConnection>(a).user; }},
        {"group", 256, "g",
         [](const std::string& t) {
             return with_id(R"({"UpsertConnection":["ID","n","h",22,"u","Ssh","Password",")" + t + R"("]})");
         },
         [](const RemoteAction& a) { return std::get<UpsertConnection>(a).group; }},
    };
    for (const auto& c : kCases) {
        // The field's name stands in as the text, so the trace names the case without printing
        // hundreds of characters.
        SCOPED_TRACE(c.payload(std::string(c.field)));
        std::string text;
        for (std::size_t i = 0; i < c.limit; ++i) {
            text += c.unit;
        }
        // Exactly limit characters is accepted and returned unchanged.
        const auto at_limit = decode_action(c.payload(text));
        ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
        EXPECT_EQ(c.read(*at_limit), text);

        // One character more is refused, and the message gives both counts: for the name, a text
        // of 513 characters against at most 512.
        const auto over = decode_action(c.payload(text + c.unit));
        ASSERT_FALSE(over.has_value());
        EXPECT_NE(
            over.error().find(fmt::format("invalid length: a text of {} characters, expected at most {} for "
                                          "\"{}\"",
                                          c.limit + 1, c.limit, c.field)),
            std::string::npos)
            << over.error();
    }
}

TEST(RemoteOperationJsonTest, EncodesEveryVariantAndReadsBack) {
    const ConnectionId id = fixed_id();
    struct Case {
        RemoteOperation operation;
        std::string json;
        // The value operation_type reports: 2 for ShowConnections, NewConnectionForm and
        // EditConnection, and 1 for every other case here.
        std::uint8_t type;
    };
    // Variants without fields encode as a bare string. The others encode as a one-member object
    // with their fields under connection_id, and TrustSshHostKey nests its observed key as an
    // object.
    const Case kCases[] = {
        {ShowConnections{}, R"("ShowConnections")", 2},
        {NewConnectionForm{}, R"("NewConnectionForm")", 2},
        {EditConnection{id}, with_id(R"({"EditConnection":{"connection_id":"ID"}})"), 2},
        {Connect{id}, with_id(R"({"Connect":{"connection_id":"ID"}})"), 1},
        {Disconnect{id}, with_id(R"({"Disconnect":{"connection_id":"ID"}})"), 1},
        {SendText{id, "ls -l\r"}, with_id(R"({"SendText":{"connection_id":"ID","text":"ls -l\r"}})"), 1},
        {TrustSshHostKey{id, {"ssh-ed25519", "SHA256:abc+/"}},
         with_id(R"({"TrustSshHostKey":{"connection_id":"ID","observed":{"algorithm":"ssh-ed25519",)"
                 R"("fingerprint":"SHA256:abc+/"}}})"),
         1},
        {ForgetSshHostKey{id}, with_id(R"({"ForgetSshHostKey":{"connection_id":"ID"}})"), 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(encode_operation(c.operation), c.json);
        EXPECT_EQ(operation_type(c.operation), c.type);
        const auto decoded = decode_operation(c.json);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, c.operation);
    }
}

TEST(RemoteOperationJsonTest, ReadsAlternativeFormsAndRefusesBadOnes) {
    const ConnectionId id = fixed_id();
    // The nested key identity may also be a positional array, algorithm first.
    auto nested = decode_operation(with_id(R"({"TrustSshHostKey":["ID",["ssh-rsa","SHA256:x"]]})"));
    ASSERT_TRUE(nested.has_value()) << nested.error();
    EXPECT_EQ(*nested, RemoteOperation(TrustSshHostKey{id, {"ssh-rsa", "SHA256:x"}}));
    // Inside the nested object, member order is free and unknown members are ignored as well.
    auto extra = decode_operation(with_id(
        R"({"TrustSshHostKey":{"observed":{"note":1,"fingerprint":"f","algorithm":"a"},"connection_id":"ID"}})"));
    ASSERT_TRUE(extra.has_value()) << extra.error();
    EXPECT_EQ(*extra, RemoteOperation(TrustSshHostKey{id, {"a", "f"}}));

    struct Case {
        std::string json;
        const char* error_part;
    };
    // Errors inside the nested object name HostKeyIdentity, not the operation. The action field
    // name id does not stand in for connection_id, and action-only variants such as
    // UpsertConnection are unknown to the operation decoder.
    const Case kCases[] = {
        {with_id(R"({"TrustSshHostKey":{"connection_id":"ID","observed":{"algorithm":"a"}}})"),
         "missing field \"fingerprint\" in HostKeyIdentity"},
        {with_id(R"({"TrustSshHostKey":{"connection_id":"ID","observed":{"algorithm":"a","algorithm":"b",)"
                 R"("fingerprint":"f"}}})"),
         "duplicate field \"algorithm\" in HostKeyIdentity"},
        {with_id(R"({"SendText":{"connection_id":"ID"}})"), "missing field \"text\" in SendText"},
        {with_id(R"({"Connect":{"id":"ID"}})"), "missing field \"connection_id\" in Connect"},
        {R"({"ShowConnections":{"x":1}})", "has no fields"},
        {R"("Connect")", "needs its fields"},
        {R"("UpsertConnection")", "unknown variant \"UpsertConnection\""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.json);
        const auto decoded = decode_operation(c.json);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_NE(decoded.error().find(c.error_part), std::string::npos) << decoded.error();
    }
}

TEST(RemoteOperationJsonTest, DescriptionsNeverShowSentText) {
    // The description gives only the size of the sent text, 7 bytes for these seven characters,
    // and never the text itself.
    const auto text = describe_operation(SendText{fixed_id(), "hunter2"});
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("7 bytes"), std::string::npos);
    // Actions are described with field names and the id in its hyphenated text form.
    EXPECT_EQ(describe_action(SetFavorite{fixed_id(), true}),
              with_id("SetFavorite { id: ID, favorite: true }"));
}

} // namespace
} // namespace remote::actions
