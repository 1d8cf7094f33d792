/*
 * Tests the declarative side of actions: turning identifiers into labels, checking an encoded
 * action's kind, and building ActionSpec and Resource values with chained setters. An ActionSpec
 * pairs an id and a title with an encoder callback that turns ActionArgs into an EncodedAction.
 * Inputs, availability, operation type and contract are added afterwards and change what encode,
 * input_schema and contract return. Resources form trees of titled nodes that hold specs and can
 * be searched by id.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/actions/ActionSpec.h"
#include "platform/actions/Resource.h"

namespace {

using namespace pemu_actions;

// Words split where a lowercase letter meets an uppercase one and at '-', '_' and '.'. Only the
// first letter is raised and later words are lowered, while a run of capitals stays whole, so
// HTTPServer gives "HTTP server". Input made only of separators gives an empty label.
TEST(HumanizeIdentifier, MakesReadableLabels) {
    struct Case {
        const char* in;
        const char* out;
    };
    constexpr Case kCases[] = {
        {"UpsertConnection", "Upsert connection"},
        {"SetFavorite", "Set favorite"},
        {"DeleteConnection", "Delete connection"},
        {"TrustSshHostKey", "Trust ssh host key"},
        {"send-text", "Send text"},
        {"trust_host_key", "Trust host key"},
        {"remote.connection-list", "Remote connection list"},
        {"HTTPServer", "HTTP server"},
        {"ShowConnections", "Show connections"},
        {"x", "X"},
        {"", ""},
        {"--", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(humanize_identifier(c.in), c.out);
    }
}

// A result whose kind matches passes through unchanged. A mismatch reports kind_mismatch under the
// expected kind, and an error result is returned as it came.
TEST(EnforceOperationType, PassesOnlyTheDeclaredKind) {
    const EncodedAction op{"remote.operation", "\"ShowConnections\""};
    EXPECT_EQ(enforce_operation_type(op, "remote.operation"), op);

    auto mismatch = enforce_operation_type(EncodedAction{"remote.action", "{}"}, "remote.operation");
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().code, "kind_mismatch");
    EXPECT_EQ(mismatch.error().kind, "remote.operation");

    auto earlier = enforce_operation_type(action_fail("k", "unavailable", "busy"), "k");
    ASSERT_FALSE(earlier);
    EXPECT_EQ(earlier.error().message, "busy") << "an earlier error passes through";
}

// The encoder builds a remote.action whose payload is the value argument, or empty when that
// argument is absent, and passes it through enforce_operation_type.
ActionSpec rename_spec() {
    return ActionSpec("rename", "Rename connection", [](const ActionArgs& args) {
        return enforce_operation_type(
            EncodedAction{"remote.action", args.text("value").value_or("")}, "remote.action");
    });
}

TEST(ActionSpec, EncodesWithArgumentsAndRefusesWhenUnavailable) {
    auto spec = rename_spec();
    spec.with_text_input("value", "New name", "connection name").with_description("Renames.");
    EXPECT_EQ(spec.encode(ActionArgs().with_text("value", "box"))->payload, "box");
    EXPECT_EQ(spec.encode(ActionArgs())->payload, "") << "an absent argument reads as empty";
    // Setting the same argument twice keeps the last value.
    EXPECT_EQ(ActionArgs().with_text("a", "1").with_text("a", "2").text("a"), "2");
    EXPECT_EQ(ActionArgs().text("missing"), std::nullopt);

    // Once the spec is marked unavailable, encode fails with the given code and message, even
    // though its encoder would succeed.
    spec.with_unavailable("terminal_not_connected", "Text input requires a connected SSH terminal");
    auto refused = spec.encode(ActionArgs());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "terminal_not_connected");
    EXPECT_EQ(refused.error().message, "Text input requires a connected SSH terminal");

    // A spec built with a null encoder fails with no_encoder instead of calling it.
    auto no_encoder = ActionSpec("x", "X", nullptr).encode(ActionArgs());
    ASSERT_FALSE(no_encoder);
    EXPECT_EQ(no_encoder.error().code, "no_encoder");
}

TEST(ActionSpec, InputSchemaAndContractCarryTheDeclaredFacts) {
    auto spec = rename_spec();
    // Each setter returns the spec itself, so the whole chain edits spec.
    spec.with_text_input("value", "Old", "old hint")
        .with_text_input("value", "New name", "connection name")
        .with_operation_type(OperationType::Live)
        .with_contract(Contract{{"network", "session"}})
        .destructive();
    ASSERT_EQ(spec.inputs().size(), 1u) << "the same name replaces the earlier input";
    // The schema is a JSON object schema: each text input becomes a string property whose
    // description is its label and whose first example is its hint.
    const auto schema = nlohmann::json::parse(spec.input_schema());
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["properties"]["value"]["type"], "string");
    EXPECT_EQ(schema["properties"]["value"]["description"], "New name");
    EXPECT_EQ(schema["properties"]["value"]["examples"][0], "connection name");
    // An empty input list still gives an object schema with an empty properties object.
    EXPECT_EQ(nlohmann::json::parse(derive_input({}))["properties"], nlohmann::json::object());

    EXPECT_EQ(spec.operation_type(), OperationType::Live);
    // Live's underlying value is 1.
    EXPECT_EQ(static_cast<int>(*spec.operation_type()), 1);
    EXPECT_TRUE(spec.is_destructive());
    ASSERT_TRUE(spec.contract());
    EXPECT_EQ(spec.contract()->names, (std::vector<std::string>{"network", "session"}));
    EXPECT_TRUE(spec.contract()->destructive) << "marked after the contract was attached";
    EXPECT_TRUE(spec.contract()->requires_confirmation);
    // Without a call to destructive(), an attached contract keeps destructive false.
    EXPECT_FALSE(rename_spec().with_contract(Contract{{"x"}}).contract()->destructive);
}

// Actions and children keep insertion order. find looks up a child by its id, while find_action
// searches only the resource's own actions, so the list cannot see its child's rename.
TEST(Resource, HoldsActionsAndChildrenInOrder) {
    Resource list("remote.connections", "remote.connection-list", "Remote connections");
    list.with_action(ActionSpec("open", "Show connections", nullptr))
        .with_action(ActionSpec("new", "New connection", nullptr));
    Resource child("remote.connection", "remote.connection:1", "Office");
    child.with_action(rename_spec());
    list.with_child(child).with_child(Resource("remote.connection", "remote.connection:2", "Home"));

    ASSERT_EQ(list.actions().size(), 2u);
    EXPECT_EQ(list.actions()[1].id(), "new");
    ASSERT_EQ(list.children().size(), 2u);
    EXPECT_EQ(list.children()[1].title(), "Home");
    ASSERT_NE(list.find("remote.connection:1"), nullptr);
    EXPECT_NE(list.find("remote.connection:1")->find_action("rename"), nullptr);
    EXPECT_EQ(list.find("remote.connection:3"), nullptr);
    EXPECT_EQ(list.find_action("rename"), nullptr);
}

} // namespace
