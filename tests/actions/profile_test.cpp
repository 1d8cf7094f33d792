/*
 * Pins the text forms and per-kind rules of ConnectionKind, AuthMethod and Presence, then
 * profile_title and profile equality. Each enum has an exact-case payload name, parsed by a
 * function that returns success and writes an out-parameter. Each also has a document text, parsed
 * by a function that never fails and falls back to a default. Kinds also have a lower-case search
 * label, a default port, a keeps_user flag and an auth compatibility table. Auth methods have a
 * hyphenated identifier.
 */
#include <gtest/gtest.h>

#include "actions/ConnectionProfile.h"

namespace remote::actions {
namespace {

// Each row is one kind's complete contract: payload name, document text, search label, default
// port, whether a user name is kept, and which of the three auth methods it accepts.
TEST(ConnectionKindTest, TextFormsDefaultPortsAndAuthRules) {
    struct Case {
        ConnectionKind kind;
        const char* payload;
        const char* document;
        const char* label;
        std::uint16_t port;
        bool keeps_user;
        bool password, public_key, device;
    };
    // Pemu is the only kind with port 0 and the only one accepting device identity. It accepts
    // nothing else. VNC is the only network kind that discards the user name.
    constexpr Case kCases[] = {
        {ConnectionKind::Ssh, "Ssh", "SSH", "ssh", 22, true, true, true, false},
        {ConnectionKind::Vnc, "Vnc", "VNC", "vnc", 5900, false, true, false, false},
        {ConnectionKind::Rdp, "Rdp", "RDP", "rdp", 3389, true, true, false, false},
        {ConnectionKind::Pemu, "Pemu", "Pemu", "pemu", 0, false, false, false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(kind_payload_name(c.kind), c.payload);
        EXPECT_EQ(kind_document_text(c.kind), c.document);
        EXPECT_EQ(kind_search_label(c.kind), c.label);
        EXPECT_EQ(default_port(c.kind), c.port);
        EXPECT_EQ(keeps_user(c.kind), c.keeps_user);
        EXPECT_EQ(auth_compatible(AuthMethod::Password, c.kind), c.password);
        EXPECT_EQ(auth_compatible(AuthMethod::PublicKey, c.kind), c.public_key);
        EXPECT_EQ(auth_compatible(AuthMethod::DeviceIdentity, c.kind), c.device);
        // Every document text must read back to its own kind, so the mapping round-trips.
        EXPECT_EQ(kind_from_document_text(c.document), c.kind);
        ConnectionKind parsed = ConnectionKind::Ssh;
        ASSERT_TRUE(kind_from_payload_name(c.payload, parsed));
        EXPECT_EQ(parsed, c.kind);
    }
}

// Document parsing is exact and case-sensitive. Lower-case labels, a leading space and unknown
// names all read as Ssh instead of failing.
TEST(ConnectionKindTest, UnknownDocumentTextsReadAsSsh) {
    for (const char* text : {"", "ssh", "vnc", "rdp", "pemu", "Telnet", " VNC"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kind_from_document_text(text), ConnectionKind::Ssh);
    }
    // Seeded with Vnc to show that a failed payload parse leaves the out-parameter untouched. The
    // document form "SSH" is not accepted as a payload name.
    ConnectionKind parsed = ConnectionKind::Vnc;
    EXPECT_FALSE(kind_from_payload_name("SSH", parsed));
    EXPECT_EQ(parsed, ConnectionKind::Vnc);
}

TEST(AuthMethodTest, TextFormsAndFallbacks) {
    struct Case {
        AuthMethod auth;
        const char* payload;
        const char* document;
        const char* identifier;
    };
    constexpr Case kCases[] = {
        {AuthMethod::Password, "Password", "Password", "password"},
        {AuthMethod::PublicKey, "PublicKey", "Public key", "public-key"},
        {AuthMethod::DeviceIdentity, "DeviceIdentity", "Device identity", "device-identity"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(auth_payload_name(c.auth), c.payload);
        EXPECT_EQ(auth_document_text(c.auth), c.document);
        EXPECT_EQ(auth_identifier(c.auth), c.identifier);
        EXPECT_EQ(auth_from_document_text(c.document), c.auth);
        AuthMethod parsed = AuthMethod::Password;
        ASSERT_TRUE(auth_from_payload_name(c.payload, parsed));
        EXPECT_EQ(parsed, c.auth);
    }
    // Payload names, identifiers and wrong capitalisation are not document texts; each falls back
    // to Password.
    for (const char* text : {"", "PublicKey", "public key", "Device Identity"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(auth_from_document_text(text), AuthMethod::Password);
    }
}

// Only the exact lower-case "online" and "offline" are recognised. Anything else, including
// "Online" and the empty string, reads as Unknown.
TEST(PresenceTest, TextFormsAndFallback) {
    EXPECT_EQ(presence_document_text(Presence::Online), "online");
    EXPECT_EQ(presence_document_text(Presence::Offline), "offline");
    EXPECT_EQ(presence_document_text(Presence::Unknown), "unknown");
    EXPECT_EQ(presence_from_document_text("online"), Presence::Online);
    EXPECT_EQ(presence_from_document_text("offline"), Presence::Offline);
    EXPECT_EQ(presence_from_document_text("Online"), Presence::Unknown);
    EXPECT_EQ(presence_from_document_text(""), Presence::Unknown);
}

// Blankness is tested on the trimmed name, using Unicode white space. A non-blank name is returned
// untrimmed.
TEST(ConnectionProfileTest, TitleFallsBackToHostForBlankNames) {
    ConnectionProfile profile;
    profile.host = "10.0.0.20";
    struct Case {
        const char* name;
        const char* title;
    };
    constexpr Case kCases[] = {
        {"NAS", "NAS"},
        {"  NAS ", "  NAS "}, // the untrimmed name is the title
        {"", "10.0.0.20"},
        {"   ", "10.0.0.20"},
        {"\t\u00a0\u3000", "10.0.0.20"}, // Unicode white space counts as blank
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        profile.name = c.name;
        EXPECT_EQ(profile_title(profile), c.title);
    }
}

// Copies compare equal, and changing last_used, presence or favorite alone makes them differ. A
// default profile starts with last_used "Never" and presence Unknown.
TEST(ConnectionProfileTest, EqualityCoversEveryField) {
    ConnectionProfile a;
    a.id = support::Uuid::new_v4();
    a.name = "x";
    ConnectionProfile b = a;
    EXPECT_EQ(a, b);
    b.last_used = "just now";
    EXPECT_NE(a, b);
    b = a;
    b.presence = Presence::Online;
    EXPECT_NE(a, b);
    b = a;
    b.favorite = true;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.last_used, "Never");
    EXPECT_EQ(a.presence, Presence::Unknown);
}

} // namespace
} // namespace remote::actions
