/*
 * Checks how saved profiles and a session view become a tree of pemu_actions::Resource objects. It
 * covers each resource's kind, id and title and each action's title, operation type, contract
 * names, inputs, availability and encoded payload. Payloads are JSON objects keyed by a command
 * name, or a bare string for commands without fields. Connect's availability depends on
 * kLiveSessionsVariable, so the fixture unsets it and individual cases set it again. Session
 * resources are only produced for a session whose connection is among the saved profiles.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "actions/Availability.h"
#include "actions/RemoteAction.h"
#include "actions/RemoteOperation.h"
#include "actions/ResourceTree.h"
#include "platform/endpoint/EndpointId.h"

namespace remote::actions {
namespace {

using pemu_actions::ActionArgs;
using pemu_actions::OperationType;
using pemu_actions::Resource;

// Unlike the list-order helper, this sets auth and the kind's default port, so profiles look as
// they would after a form save.
ConnectionProfile make(std::string name, ConnectionKind kind, AuthMethod auth, std::string host = "h") {
    ConnectionProfile p;
    p.id = support::Uuid::new_v4();
    p.name = std::move(name);
    p.kind = kind;
    p.auth = auth;
    p.host = std::move(host);
    p.port = default_port(kind);
    return p;
}

// A fixed seed makes from_secret_seed yield the same well-formed endpoint id every run. That gives
// Pemu profiles a host that passes endpoint validation.
std::string endpoint() {
    pemu_endpoint::EndpointId::Bytes seed{};
    seed.fill(0x22);
    return pemu_endpoint::EndpointId::from_secret_seed(seed).to_string();
}

std::vector<std::string> action_ids(const Resource& resource) {
    std::vector<std::string> ids;
    for (const auto& action : resource.actions()) {
        ids.push_back(action.id());
    }
    return ids;
}

// Fails the test with the encoder's error message when encode returns an error. It then returns an
// empty string, so the comparison fails instead of dereferencing an empty result. Omitted args
// encode missing text inputs as "".
std::string payload_of(const pemu_actions::ActionSpec& spec, const ActionArgs& args = {}) {
    auto encoded = spec.encode(args);
    EXPECT_TRUE(encoded.has_value()) << (encoded ? "" : encoded.error().message);
    return encoded ? encoded->payload : std::string();
}

class ResourceTreeTest : public ::testing::Test {
  protected:
    // Keeps the live-sessions variable unset for every test in this fixture, so Connect starts
    // unpermitted whatever environment runs the tests.
    test::ScopedEnv m_env{kLiveSessionsVariable, std::nullopt};
};

// With an empty session view the tree has one root, the connection list. Its children keep the
// saved order rather than the favourites-first list order.
TEST_F(ResourceTreeTest, CollectionListsConnectionsInGivenOrder) {
    std::vector<ConnectionProfile> saved = {
        make("Box", ConnectionKind::Ssh, AuthMethod::Password),
        make("  ", ConnectionKind::Vnc, AuthMethod::Password, "10.0.0.20")};
    const auto tree = build_resources(saved, {});
    ASSERT_EQ(tree.size(), 1u);
    const Resource& list = tree[0];
    EXPECT_EQ(list.kind(), "remote.connections");
    EXPECT_EQ(list.id(), "remote.connection-list");
    EXPECT_EQ(list.title(), "Remote connections");
    // The list offers exactly "open" then "new". Their payloads are bare JSON strings because
    // neither command carries data.
    EXPECT_EQ(action_ids(list), (std::vector<std::string>{"open", "new"}));
    EXPECT_EQ(list.actions()[0].title(), "Show connections");
    EXPECT_EQ(list.actions()[0].operation_type(), OperationType::View);
    EXPECT_EQ(payload_of(list.actions()[0]), R"("ShowConnections")");
    EXPECT_EQ(list.actions()[1].title(), "New connection");
    EXPECT_EQ(payload_of(list.actions()[1]), R"("NewConnectionForm")");
    ASSERT_EQ(list.children().size(), 2u);
    // A child id is "remote.connection:" followed by the profile's id string.
    EXPECT_EQ(list.children()[0].id(), "remote.connection:" + saved[0].id.to_string());
    EXPECT_EQ(list.children()[0].kind(), "remote.connection");
    EXPECT_EQ(list.children()[0].title(), "Box");
    EXPECT_EQ(list.children()[1].title(), "10.0.0.20"); // blank name: the host is the title
}

// The five connection actions appear in a fixed order. Their payloads all carry the profile's id,
// under "connection_id" for open and connect and under "id" for the others.
TEST_F(ResourceTreeTest, ConnectionActionsAndEncoders) {
    ConnectionProfile p = make("Box", ConnectionKind::Ssh, AuthMethod::Password);
    const Resource r = connection_resource(p);
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"open", "connect", "rename", "favorite", "delete"}));
    const auto id = p.id.to_string();

    const auto* open = r.find_action("open");
    EXPECT_EQ(open->title(), "Open connection settings");
    EXPECT_EQ(open->operation_type(), OperationType::View);
    EXPECT_EQ(payload_of(*open), R"({"EditConnection":{"connection_id":")" + id + R"("}})");

    const auto* rename = r.find_action("rename");
    EXPECT_EQ(rename->title(), "Rename connection");
    // Rename has no operation type, unlike open (View) and connect (Live).
    EXPECT_FALSE(rename->operation_type().has_value());
    ASSERT_EQ(rename->inputs().size(), 1u);
    EXPECT_EQ(rename->inputs()[0].name, "value");
    EXPECT_EQ(rename->inputs()[0].description, "New name");
    EXPECT_EQ(rename->inputs()[0].hint, "connection name");
    EXPECT_EQ(payload_of(*rename, ActionArgs().with_text("value", "Lab")),
              R"({"RenameConnection":{"id":")" + id + R"(","name":"Lab"}})");
    // Encoding without a "value" argument still succeeds and sends an empty name; the encoder does
    // not reject it.
    EXPECT_EQ(payload_of(*rename), R"({"RenameConnection":{"id":")" + id + R"(","name":""}})");
    EXPECT_EQ(rename->encode({})->kind, "remote.action");

    const auto* favorite = r.find_action("favorite");
    EXPECT_EQ(favorite->title(), "Add to favourites");
    // The favourite action always sends the opposite of the profile's current flag, and its title
    // follows that flag. Here false produces "Add to favourites" with favorite:true.
    EXPECT_EQ(payload_of(*favorite), R"({"SetFavorite":{"id":")" + id + R"(","favorite":true}})");
    p.favorite = true;
    const Resource starred = connection_resource(p);
    EXPECT_EQ(starred.find_action("favorite")->title(), "Remove from favourites");
    EXPECT_EQ(payload_of(*starred.find_action("favorite")),
              R"({"SetFavorite":{"id":")" + id + R"(","favorite":false}})");

    const auto* remove = r.find_action("delete");
    EXPECT_EQ(remove->title(), "Delete connection");
    EXPECT_TRUE(remove->is_destructive());
    EXPECT_EQ(payload_of(*remove), R"({"DeleteConnection":{"id":")" + id + R"("}})");
}

// Connect always has the same title, Live type and network/session contract. Its description is a
// fixed sentence plus a per-availability text, and its unavailable code and message come from the
// profile's availability. An invalid profile gets a generic description but the specific problem
// as its message.
TEST_F(ResourceTreeTest, ConnectAvailabilityFollowsTheProfile) {
    struct Case {
        const char* label;
        ConnectionProfile profile;
        bool permitted;
        const char* code; // nullptr: available
        const char* message;
        const char* description;
    };
    // Pemu is ready even without the live-sessions permission, but a host that is not a valid
    // endpoint id makes it invalid. RDP is unavailable even when permitted.
    const Case kCases[] = {
        {"ssh unpermitted", make("a", ConnectionKind::Ssh, AuthMethod::Password), false,
         "live_session_capability_required",
         "SSH is installed, but this build has not been granted live network access.",
         "SSH is installed, but this build has not been granted live network access."},
        {"ssh permitted", make("a", ConnectionKind::Ssh, AuthMethod::Password), true, nullptr, "",
         "This transport is ready to connect."},
        {"rdp", make("a", ConnectionKind::Rdp, AuthMethod::Password), true, "transport_backend_unavailable",
         "RDP profiles are preserved, but this Pemu build has no RDP client backend.",
         "RDP profiles are preserved, but this Pemu build has no RDP client backend."},
        {"vnc public key", make("a", ConnectionKind::Vnc, AuthMethod::PublicKey), true,
         "invalid_connection_profile", "VNC profiles support password authentication only.",
         "This saved connection has incompatible target or authentication settings."},
        {"pemu without permission", make("a", ConnectionKind::Pemu, AuthMethod::DeviceIdentity, endpoint()),
         false, nullptr, "", "This transport is ready to connect."},
        {"pemu bad endpoint", make("a", ConnectionKind::Pemu, AuthMethod::DeviceIdentity, "xyz"), false,
         "invalid_connection_profile", "Pemu device node must be an exact certified endpoint id.",
         "This saved connection has incompatible target or authentication settings."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // Overrides the fixture's unset variable for this iteration only. An empty string still
        // counts as set, and so permits.
        test::ScopedEnv env(kLiveSessionsVariable,
                            c.permitted ? std::optional<std::string>("") : std::nullopt);
        const Resource r = connection_resource(c.profile);
        const auto* connect = r.find_action("connect");
        ASSERT_NE(connect, nullptr);
        EXPECT_EQ(connect->title(), "Connect");
        EXPECT_EQ(connect->operation_type(), OperationType::Live);
        ASSERT_TRUE(connect->contract().has_value());
        EXPECT_EQ(connect->contract()->names, (std::vector<std::string>{"network", "session"}));
        EXPECT_EQ(connect->description(),
                  std::string("Open a live session to this saved connection. ") + c.description);
        // An available Connect carries no unavailable record and encodes Connect with the profile
        // id.
        if (c.code == nullptr) {
            EXPECT_FALSE(connect->unavailable().has_value());
            EXPECT_EQ(payload_of(*connect),
                      R"({"Connect":{"connection_id":")" + c.profile.id.to_string() + R"("}})");
        } else {
            ASSERT_TRUE(connect->unavailable().has_value());
            EXPECT_EQ(connect->unavailable()->code, c.code);
            EXPECT_EQ(connect->unavailable()->message, c.message);
        }
    }
}

// A session whose connection id matches no saved profile adds nothing; the tree stays at the list
// alone.
TEST_F(ResourceTreeTest, SessionResourceOnlyWhileItsConnectionIsSaved) {
    std::vector<ConnectionProfile> saved = {make("", ConnectionKind::Ssh, AuthMethod::Password, "box")};
    SessionStateView session;
    session.connection = support::Uuid::new_v4();
    EXPECT_EQ(build_resources(saved, session).size(), 1u);

    // Once the ids match, the session becomes the tree's second root after the list.
    session.connection = saved[0].id;
    const auto tree = build_resources(saved, session);
    ASSERT_EQ(tree.size(), 2u);
    const Resource& s = tree[1];
    EXPECT_EQ(s.kind(), "remote.session");
    EXPECT_EQ(s.id(), "remote.session:" + saved[0].id.to_string());
    // The session title is the raw name plus " session" and does not use the host fallback, so a
    // blank name gives " session".
    EXPECT_EQ(s.title(), " session"); // the blank name, not the host
    EXPECT_EQ(action_ids(s), (std::vector<std::string>{"disconnect", "send-text"}));

    const auto* disconnect = s.find_action("disconnect");
    EXPECT_EQ(disconnect->title(), "Disconnect session");
    EXPECT_EQ(disconnect->contract()->names, (std::vector<std::string>{"network", "session"}));
    EXPECT_EQ(payload_of(*disconnect),
              R"({"Disconnect":{"connection_id":")" + saved[0].id.to_string() + R"("}})");

    const auto* send = s.find_action("send-text");
    EXPECT_EQ(send->title(), "Send text to session");
    EXPECT_EQ(send->operation_type(), OperationType::Live);
    EXPECT_EQ(send->contract()->names, (std::vector<std::string>{"remote-input", "session"}));
    ASSERT_EQ(send->inputs().size(), 1u);
    EXPECT_EQ(send->inputs()[0].name, "text");
    EXPECT_EQ(send->inputs()[0].description, "Text to deliver to the connected SSH terminal");
    EXPECT_EQ(send->inputs()[0].hint, "command or text");
    // send-text is listed but unavailable until the view reports an SSH terminal as connected.
    ASSERT_TRUE(send->unavailable().has_value());
    EXPECT_EQ(send->unavailable()->code, "terminal_not_connected");
    EXPECT_EQ(send->unavailable()->message, "Text input requires a connected SSH terminal");

    // Calls session_resource directly with the same profile to check the connected state alone.
    session.ssh_connected = true;
    const Resource connected = session_resource(saved[0], session);
    const auto* ready = connected.find_action("send-text");
    EXPECT_FALSE(ready->unavailable().has_value());
    EXPECT_EQ(payload_of(*ready, ActionArgs().with_text("text", "ls\n")),
              R"({"SendText":{"connection_id":")" + saved[0].id.to_string() + R"(","text":"ls\n"}})");
    // Without a "text" argument the encoder sends an empty string.
    EXPECT_EQ(payload_of(*ready),
              R"({"SendText":{"connection_id":")" + saved[0].id.to_string() + R"(","text":""}})");
}

// The host-key check state decides which extra action follows disconnect and send-text. NeedsTrust
// adds trust-host-key, Changed adds forget-host-key, and both carry the
// ssh/host-key/device-private contract.
TEST_F(ResourceTreeTest, HostKeyActionsFollowTheCheck) {
    const ConnectionProfile p = make("Box", ConnectionKind::Ssh, AuthMethod::Password);
    SessionStateView session;
    session.connection = p.id;
    session.host_key_check = HostKeyCheckState::NeedsTrust;
    session.observed = {"ssh-ed25519", "SHA256:AbC"};
    const Resource trusting = session_resource(p, session);
    EXPECT_EQ(action_ids(trusting), (std::vector<std::string>{"disconnect", "send-text", "trust-host-key"}));
    const auto* trust = trusting.find_action("trust-host-key");
    EXPECT_EQ(trust->title(), "Trust SSH host key");
    // The observed algorithm and fingerprint are built into the trust description and also sent as
    // the "observed" object in its payload.
    EXPECT_EQ(trust->description(),
              "Explicitly trust ssh-ed25519 SHA256:AbC for this device only after out-of-band verification.");
    EXPECT_EQ(trust->contract()->names, (std::vector<std::string>{"ssh", "host-key", "device-private"}));
    EXPECT_EQ(payload_of(*trust),
              R"({"TrustSshHostKey":{"connection_id":")" + p.id.to_string() +
                  R"(","observed":{"algorithm":"ssh-ed25519","fingerprint":"SHA256:AbC"}}})");

    session.host_key_check = HostKeyCheckState::Changed;
    const Resource forgetting = session_resource(p, session);
    EXPECT_EQ(action_ids(forgetting),
              (std::vector<std::string>{"disconnect", "send-text", "forget-host-key"}));
    const auto* forget = forgetting.find_action("forget-host-key");
    EXPECT_EQ(forget->title(), "Forget SSH host key");
    EXPECT_EQ(forget->description(),
              "Remove this device's stale SSH host-key pin; reconnect to inspect a replacement key.");
    EXPECT_EQ(forget->contract()->names, (std::vector<std::string>{"ssh", "host-key", "device-private"}));
    EXPECT_EQ(payload_of(*forget), R"({"ForgetSshHostKey":{"connection_id":")" + p.id.to_string() + R"("}})");
}

} // namespace
} // namespace remote::actions
