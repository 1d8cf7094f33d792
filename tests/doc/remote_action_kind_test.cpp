/*
 * Tests the "remote.action" action kind: registering it on an App, decoding JSON payloads into
 * actions that apply to a Document, dispatching actions through an ActionHost that commits them
 * and journals window labels, and building a resource tree from the document and a session view.
 */
#include <gtest/gtest.h>

#include "DocTestSupport.h"
#include "platform/actions/Transport.h"
#include "doc/ConnectionDocument.h"
#include "doc/RemoteActionKind.h"

namespace remote::doc {
namespace {

using pemu_ui::doc::Document;

TEST(RemoteActionKindTest, DecoderAppliesDecodedActionsAndRefusesBadPayloads) {
    pemu_ui::app::App app;
    register_action_kinds(app);
    const auto& registry = app.action_registry();
    ASSERT_TRUE(registry.contains("remote.action"));
    // A second registration is refused by the registry.
    EXPECT_FALSE(register_remote_action(app.action_registry_mut()).has_value());

    const auto p = test::profile("Box");
    auto decoded = registry.decode({"remote.action", actions::encode_action(actions::upsert_of(p))});
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    // rfind from position 0 only matches at the start, so this checks that the debug text begins
    // with the action name and id.
    EXPECT_EQ((*decoded)->debug_text().rfind("UpsertConnection { id: " + p.id.to_string(), 0), 0u);
    Document document;
    ASSERT_TRUE((*decoded)->apply(document).has_value());
    EXPECT_EQ(read_profiles(document), std::vector<actions::ConnectionProfile>{p});

    // The payload lacks the id, so decoding fails with a structured error naming the kind, the
    // code and the missing field.
    auto bad = registry.decode({"remote.action", R"({"RenameConnection":{"name":"x"}})"});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, "remote.action");
    EXPECT_EQ(bad.error().code, "decode_failed");
    EXPECT_EQ(bad.error().message, "missing field \"id\" in RenameConnection");

    // An over-long text is refused in the same form, before any document work.
    const auto rename = actions::encode_action(actions::RenameConnection{p.id, std::string(513, 'x')});
    auto long_name = registry.decode({"remote.action", rename});
    ASSERT_FALSE(long_name.has_value());
    EXPECT_EQ(long_name.error().kind, "remote.action");
    EXPECT_EQ(long_name.error().code, "decode_failed");
    EXPECT_EQ(
        long_name.error().message,
        "invalid length: a text of 513 characters, expected at most 512 for \"name\" in RenameConnection");
}

// Each dispatch applies the action and commits it, leaving nothing pending. Each one also appends
// a journal record with the app's source id and name and a label derived from the action.
TEST(RemoteActionKindTest, WindowDispatchAppliesCommitsAndLabels) {
    pemu_ui::app::App app;
    register_action_kinds(app);
    Document document;
    pemu_ui::ActionHost host;
    const auto p = test::profile("Box");

    ASSERT_TRUE(
        dispatch_document_action(host, app.action_registry(), document, actions::upsert_of(p)).has_value());
    ASSERT_TRUE(
        dispatch_document_action(host, app.action_registry(), document, actions::SetFavorite{p.id, true})
            .has_value());
    EXPECT_FALSE(document.has_pending());
    const auto read = read_profiles(document);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].favorite);

    ASSERT_EQ(host.journal().size(), 2u);
    const auto& record = host.journal().back();
    EXPECT_EQ(record.action.kind, "remote.action");
    EXPECT_EQ(record.context.source_id, "org.pemu.Remote");
    EXPECT_EQ(record.context.source_name, "Remote");
    EXPECT_EQ(record.context.label, "Set favorite");
    EXPECT_EQ(window_context(actions::upsert_of(p)).label, "Upsert connection");
}

// The tree has two top-level nodes: one lists a child per stored connection, titled by its name,
// and one is titled after the session's connection.
TEST(RemoteActionKindTest, ResourcesReadConnectionsFromTheDocument) {
    Document document;
    const auto a = test::profile("A");
    ASSERT_TRUE(upsert_profile(document, a).has_value());
    actions::SessionStateView session;
    session.connection = a.id;
    const auto tree = resources_from_document(document, session);
    ASSERT_EQ(tree.size(), 2u);
    ASSERT_EQ(tree[0].children().size(), 1u);
    EXPECT_EQ(tree[0].children()[0].title(), "A");
    EXPECT_EQ(tree[1].title(), "A session");
}

} // namespace
} // namespace remote::doc
