/*
 * Checks the rules that judge a connection form and turn it into a profile, plus the transport
 * availability a profile gets. Port text parsing is checked on its own. profile_problem applies
 * the per-kind auth rule and then the Pemu endpoint rule. form_problems collects every message in
 * a fixed order: name, host, port, then the profile problem. profile_from_form trims the fields
 * and fills defaults. Availability combines the kind, the live-sessions environment variable and
 * profile_problem.
 */
#include <gtest/gtest.h>

#include "ScopedEnv.h"
#include "actions/Availability.h"
#include "actions/Validation.h"
#include "platform/endpoint/EndpointId.h"

namespace remote::actions {
namespace {

// Uses a fixed seed so each run gets the same valid endpoint id for Pemu hosts.
std::string sample_endpoint() {
    pemu_endpoint::EndpointId::Bytes seed{};
    seed.fill(0x11);
    return pemu_endpoint::EndpointId::from_secret_seed(seed).to_string();
}

// Accepts ASCII decimal digits only, with surrounding white space, one optional leading '+' and
// leading zeros. The value must fit in 0..65535. Zero parses here; rejecting it is left to
// form_problems.
TEST(PortTextTest, AcceptsOnlyPlainDecimalPorts) {
    struct Case {
        const char* text;
        int expected; // -1: does not parse
    };
    constexpr Case kCases[] = {
        {"22", 22},
        {"+22", 22},
        {" 22 ", 22},
        {"0", 0},
        {"65535", 65535},
        {"0022", 22},
        {"65536", -1},
        {"-1", -1},
        {"", -1},
        {"  ", -1},
        {"2 2", -1},
        {"+", -1},
        {"++22", -1},
        {"22a", -1},
        {"0x16", -1},
        {"\u0662\u0662", -1}, // Arabic-Indic digits
        {"99999999999999999999", -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const auto port = parse_port_text(c.text);
        if (c.expected < 0) {
            EXPECT_FALSE(port.has_value());
        } else {
            ASSERT_TRUE(port.has_value());
            EXPECT_EQ(*port, c.expected);
        }
    }
}

// The auth rule is checked first, so Pemu with Password reports the auth message whether or not
// the host is a valid endpoint. The host is trimmed before being parsed as an endpoint, and a
// blank host gives no problem here.
TEST(ProfileProblemTest, AuthRuleFirstThenPemuEndpoint) {
    const std::string endpoint = sample_endpoint();
    struct Case {
        ConnectionKind kind;
        AuthMethod auth;
        std::string host;
        const char* problem; // nullptr: none
    };
    const Case kCases[] = {
        {ConnectionKind::Ssh, AuthMethod::Password, "h", nullptr},
        {ConnectionKind::Ssh, AuthMethod::PublicKey, "h", nullptr},
        {ConnectionKind::Ssh, AuthMethod::DeviceIdentity, "h",
         "SSH profiles support password or public-key authentication."},
        {ConnectionKind::Vnc, AuthMethod::PublicKey, "h",
         "VNC profiles support password authentication only."},
        {ConnectionKind::Rdp, AuthMethod::DeviceIdentity, "h",
         "RDP profiles support password authentication only."},
        {ConnectionKind::Pemu, AuthMethod::Password, endpoint,
         "Pemu device profiles must use Pemu device identity."},
        {ConnectionKind::Pemu, AuthMethod::Password, "nonsense",
         "Pemu device profiles must use Pemu device identity."},
        {ConnectionKind::Pemu, AuthMethod::DeviceIdentity, endpoint, nullptr},
        {ConnectionKind::Pemu, AuthMethod::DeviceIdentity, "  " + endpoint + "\n", nullptr},
        {ConnectionKind::Pemu, AuthMethod::DeviceIdentity, "  ", nullptr}, // the form reports an empty host
        {ConnectionKind::Pemu, AuthMethod::DeviceIdentity, "studio-node",
         "Pemu device node must be an exact certified endpoint id."},
        {ConnectionKind::Pemu, AuthMethod::DeviceIdentity, endpoint.substr(1),
         "Pemu device node must be an exact certified endpoint id."},
        // 64 hex digits that are not a valid curve point.
        {ConnectionKind::Pemu, AuthMethod::DeviceIdentity, std::string(64, 'f'),
         "Pemu device node must be an exact certified endpoint id."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(kind_payload_name(c.kind)) + " " + c.host);
        const auto problem = profile_problem(c.kind, c.host, c.auth);
        if (c.problem == nullptr) {
            EXPECT_FALSE(problem.has_value()) << *problem;
        } else {
            ASSERT_TRUE(problem.has_value());
            EXPECT_EQ(*problem, c.problem);
        }
    }
}

// form_problems lists every failing rule rather than stopping at the first. The last case shows
// the order: name, host, port, then the kind's auth rule.
TEST(FormProblemsTest, CollectsProblemsInOrder) {
    const std::string endpoint = sample_endpoint();
    struct Case {
        const char* label;
        ProfileForm form;
        std::vector<std::string> problems;
    };
    // The range text uses an en dash (U+2013), so the expected string must match it exactly.
    const std::string port = "Port must be 1\u201365535";
    const Case kCases[] = {
        {"valid ssh", {"Box", "h", "22", "u", "", ConnectionKind::Ssh, AuthMethod::Password}, {}},
        {"plus sign", {"Box", "h", "+22", "", "", ConnectionKind::Ssh, AuthMethod::PublicKey}, {}},
        {"all empty",
         {" ", "", "", "", "", ConnectionKind::Ssh, AuthMethod::Password},
         {"Name is required", "Host is required", port}},
        {"port zero", {"a", "h", "0", "", "", ConnectionKind::Vnc, AuthMethod::Password}, {port}},
        {"port too big", {"a", "h", "65536", "", "", ConnectionKind::Rdp, AuthMethod::Password}, {port}},
        {"negative", {"a", "h", "-1", "", "", ConnectionKind::Ssh, AuthMethod::Password}, {port}},
        {"inner space", {"a", "h", "2 2", "", "", ConnectionKind::Ssh, AuthMethod::Password}, {port}},
        {"vnc public key",
         {"a", "h", "5900", "", "", ConnectionKind::Vnc, AuthMethod::PublicKey},
         {"VNC profiles support password authentication only."}},
        {"pemu blank host",
         {"a", "  ", "", "", "", ConnectionKind::Pemu, AuthMethod::DeviceIdentity},
         {"Host is required"}},
        {"pemu ignores port",
         {"a", endpoint, "nonsense", "", "", ConnectionKind::Pemu, AuthMethod::DeviceIdentity},
         {}},
        {"pemu bad host",
         {"a", "abc", "", "", "", ConnectionKind::Pemu, AuthMethod::DeviceIdentity},
         {"Pemu device node must be an exact certified endpoint id."}},
        {"everything wrong",
         {"", "", "x", "", "", ConnectionKind::Ssh, AuthMethod::DeviceIdentity},
         {"Name is required", "Host is required", port,
          "SSH profiles support password or public-key authentication."}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(form_problems(c.form), c.problems);
    }
}

// Every text field is trimmed. The user is kept only for kinds where keeps_user is true. An empty
// or unparseable port becomes the kind's default port. No validation happens here, so "0" is
// stored as 0. Pemu always gets port 0 and no user.
TEST(ProfileFromFormTest, TrimsDropsUserAndDefaultsPort) {
    const auto id = support::Uuid::new_v4();
    struct Case {
        const char* label;
        ProfileForm form;
        const char* user;
        std::uint16_t port;
    };
    const Case kCases[] = {
        {"ssh keeps user",
         {" Box ", " h ", " 2222 ", " admin ", " lab ", ConnectionKind::Ssh, AuthMethod::PublicKey},
         "admin",
         2222},
        {"rdp keeps user",
         {"W", "h", "", "anna", "", ConnectionKind::Rdp, AuthMethod::Password},
         "anna",
         3389},
        {"vnc drops user",
         {"N", "h", "5901", "media", "", ConnectionKind::Vnc, AuthMethod::Password},
         "",
         5901},
        {"vnc default port", {"N", "h", "x", "", "", ConnectionKind::Vnc, AuthMethod::Password}, "", 5900},
        {"ssh default port", {"N", "h", "", "", "", ConnectionKind::Ssh, AuthMethod::Password}, "", 22},
        {"zero stays zero", {"N", "h", "0", "", "", ConnectionKind::Ssh, AuthMethod::Password}, "", 0},
        {"pemu has no port",
         {"N", "h", "22", "me", "", ConnectionKind::Pemu, AuthMethod::DeviceIdentity},
         "",
         0},
    };
    // Whatever the form holds, a new profile starts as not favourite, with Unknown presence and
    // last_used "Never", and keeps the given id.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        const ConnectionProfile p = profile_from_form(c.form, id);
        EXPECT_EQ(p.id, id);
        EXPECT_EQ(p.user, c.user);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.kind, c.form.kind);
        EXPECT_EQ(p.auth, c.form.auth);
        EXPECT_FALSE(p.favorite);
        EXPECT_EQ(p.presence, Presence::Unknown);
        EXPECT_EQ(p.last_used, "Never");
    }
    const ConnectionProfile trimmed = profile_from_form(kCases[0].form, id);
    EXPECT_EQ(trimmed.name, "Box");
    EXPECT_EQ(trimmed.host, "h");
    EXPECT_EQ(trimmed.group, "lab");
}

// Only whether the variable is set matters, not its value, so "" and "0" both permit. A value that
// is not valid UTF-8 counts as unset.
TEST(LiveSessionsTest, AnySetValueIncludingEmptyPermits) {
    {
        test::ScopedEnv env(kLiveSessionsVariable, std::nullopt);
        EXPECT_FALSE(live_sessions_permitted());
    }
    {
        test::ScopedEnv env(kLiveSessionsVariable, "");
        EXPECT_TRUE(live_sessions_permitted());
    }
    {
        test::ScopedEnv env(kLiveSessionsVariable, "0");
        EXPECT_TRUE(live_sessions_permitted());
    }
    {
        // Not valid UTF-8: treated as unset, like every other text variable.
        test::ScopedEnv env(kLiveSessionsVariable, std::string("\xff"));
        EXPECT_FALSE(live_sessions_permitted());
    }
}

// The kind rule decides first. Without permission SSH and VNC need the capability even with an
// incompatible auth method, and RDP lacks a backend in every case. Pemu ignores the permission, so
// its endpoint check alone decides between Ready and InvalidProfile.
TEST(AvailabilityTest, KindRuleFirstThenProfileProblem) {
    const std::string endpoint = sample_endpoint();
    using TA = TransportAvailability;
    struct Case {
        const char* label;
        ConnectionKind kind;
        AuthMethod auth;
        std::string host;
        TA unpermitted;
        TA permitted;
        const char* message_unpermitted;
    };
    const Case kCases[] = {
        {"ssh", ConnectionKind::Ssh, AuthMethod::Password, "h", TA::NeedsCapability, TA::Ready,
         "SSH is installed, but this build has not been granted live network access."},
        {"ssh device auth", ConnectionKind::Ssh, AuthMethod::DeviceIdentity, "h", TA::NeedsCapability,
         TA::InvalidProfile, "SSH is installed, but this build has not been granted live network access."},
        {"vnc", ConnectionKind::Vnc, AuthMethod::Password, "h", TA::NeedsCapability, TA::Ready,
         "VNC is installed, but this build has not been granted live network access."},
        {"vnc public key", ConnectionKind::Vnc, AuthMethod::PublicKey, "h", TA::NeedsCapability,
         TA::InvalidProfile, "VNC is installed, but this build has not been granted live network access."},
        {"rdp never invalid", ConnectionKind::Rdp, AuthMethod::PublicKey, "h", TA::BackendUnavailable,
         TA::BackendUnavailable,
         "RDP profiles are preserved, but this Pemu build has no RDP client backend."},
        {"pemu", ConnectionKind::Pemu, AuthMethod::DeviceIdentity, endpoint, TA::Ready, TA::Ready,
         "This transport is ready to connect."},
        {"pemu bad host", ConnectionKind::Pemu, AuthMethod::DeviceIdentity, "xyz", TA::InvalidProfile,
         TA::InvalidProfile, "This saved connection has incompatible target or authentication settings."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ConnectionProfile profile;
        profile.kind = c.kind;
        profile.auth = c.auth;
        profile.host = c.host;
        {
            test::ScopedEnv env(kLiveSessionsVariable, std::nullopt);
            EXPECT_EQ(availability(profile), c.unpermitted);
            // The message depends on both the availability and the kind. The kind name appears
            // only in the capability and RDP backend messages.
            EXPECT_EQ(availability_message(availability(profile), c.kind), c.message_unpermitted);
        }
        // Set for the rest of this iteration, after the inner scope's unset value has ended.
        test::ScopedEnv env(kLiveSessionsVariable, "1");
        EXPECT_EQ(availability(profile), c.permitted);
    }
    // A kind with no kind-specific text for NeedsCapability, such as Pemu, gets the generic
    // capability message.
    EXPECT_EQ(availability_message(TA::NeedsCapability, ConnectionKind::Pemu),
              "This transport needs a capability before it can connect.");
    EXPECT_EQ(availability_message(TA::Ready, ConnectionKind::Rdp), "This transport is ready to connect.");
}

} // namespace
} // namespace remote::actions
